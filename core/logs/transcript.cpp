#include "core/logs/transcript.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace tq {

namespace {

// Lines longer than this get a parser of their own, so one giant line does
// not leave a giant buffer behind in the thread's reusable parser.
constexpr size_t kLargeLine = 8u << 20;

bool isBlank(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

// Moves the parsed document out of `parser` into `out`, sized to what the
// document actually uses: the parser's buffers are several times larger than
// the line, and a file's rows must stay close to the file's own size.
// Returns the bytes allocated for `out`.
size_t copyCompact(const simdjson::dom::document& from, simdjson::dom::document& out) {
  constexpr uint64_t kPayload = simdjson::internal::JSON_VALUE_MASK;
  const uint64_t* tape = from.tape.get();
  // The root word points just past the closing root word, so it is the length.
  size_t tapeLength = static_cast<size_t>(tape[0] & kPayload);
  size_t stringsEnd = 0;
  for (size_t i = 1; i < tapeLength; ++i) {
    char type = static_cast<char>(tape[i] >> 56);
    if (type == '"') {
      size_t offset = static_cast<size_t>(tape[i] & kPayload);
      uint32_t length;
      std::memcpy(&length, from.string_buf.get() + offset, sizeof length);
      stringsEnd = std::max(stringsEnd, offset + sizeof length + length + 1);
    } else if (type == 'l' || type == 'u' || type == 'd') {
      ++i;  // the number itself occupies the next word
    }
  }
  out.tape.reset(new uint64_t[tapeLength]);
  std::memcpy(out.tape.get(), tape, tapeLength * sizeof(uint64_t));
  out.string_buf.reset(new uint8_t[stringsEnd + 1]);
  if (stringsEnd) std::memcpy(out.string_buf.get(), from.string_buf.get(), stringsEnd);
  return tapeLength * sizeof(uint64_t) + stringsEnd + 1;
}

}  // namespace

Transcript::Transcript(std::string_view data, bool padded) {
  thread_local simdjson::dom::parser sharedParser;
  std::string scratch;  // padded copy for lines near the end of an unpadded buffer

  const char* begin = data.data();
  const char* end = begin + data.size();
  const char* line = begin;
  int64_t index = 0;
  while (line <= end) {
    const char* lf = line < end ? static_cast<const char*>(std::memchr(line, '\n', end - line)) : nullptr;
    const char* lineEnd = lf ? lf : end;
    size_t length = static_cast<size_t>(lineEnd - line);
    int64_t rowIndex = index++;

    if (length > 0 && !isBlank(line, length)) {
      const char* input = line;
      if (!padded && static_cast<size_t>(end - lineEnd) < simdjson::SIMDJSON_PADDING) {
        scratch.assign(line, length);
        scratch.append(simdjson::SIMDJSON_PADDING, ' ');
        input = scratch.data();
      }
      std::unique_ptr<simdjson::dom::parser> ownParser;
      simdjson::dom::parser* parser = &sharedParser;
      if (length > kLargeLine) {
        ownParser = std::make_unique<simdjson::dom::parser>();
        parser = ownParser.get();
      }
      simdjson::dom::element root;
      simdjson::dom::object object;
      if (parser->parse(reinterpret_cast<const uint8_t*>(input), length, false).get(root) ||
          root.get_object().get(object)) {
        ++malformed;
      } else {
        std::string_view stamp;
        std::optional<Instant> date;
        if (!object["timestamp"].get_string().get(stamp)) date = parseIso8601(stamp);
        if (date) {
          simdjson::dom::document& doc = documents_.emplace_back();
          documentBytes_ += copyCompact(parser->doc, doc);
          simdjson::dom::object value;
          if (!doc.root().get_object().get(value)) rows.push_back(Row{rowIndex, value, *date});
        }
      }
    }
    if (!lf) break;
    line = lf + 1;
  }
}

size_t Transcript::memoryBytes() const {
  return documentBytes_ + documents_.size() * sizeof(simdjson::dom::document) + rows.capacity() * sizeof(Row);
}

namespace lookup {

std::optional<std::string_view> text(simdjson::dom::object object, std::string_view key) {
  std::string_view s;
  if (object.at_key(key).get_string().get(s)) return std::nullopt;
  return s;
}

std::optional<simdjson::dom::object> object(simdjson::dom::object object, std::string_view key) {
  simdjson::dom::object o;
  if (object.at_key(key).get_object().get(o)) return std::nullopt;
  return o;
}

std::optional<int64_t> count(simdjson::dom::object object, std::string_view key) {
  simdjson::dom::element e;
  if (object.at_key(key).get(e)) return std::nullopt;
  switch (e.type()) {
    case simdjson::dom::element_type::INT64: {
      int64_t v = e.get_int64().value_unsafe();
      if (v < 0 || v > 1000000000000LL) return std::nullopt;
      return v;
    }
    case simdjson::dom::element_type::UINT64: {
      uint64_t v = e.get_uint64().value_unsafe();
      if (v > 1000000000000ULL) return std::nullopt;
      return static_cast<int64_t>(v);
    }
    case simdjson::dom::element_type::DOUBLE: {
      double v = e.get_double().value_unsafe();
      if (!(v >= 0 && v <= 1e12) || v != std::trunc(v)) return std::nullopt;
      return static_cast<int64_t>(v);
    }
    default:
      return std::nullopt;
  }
}

bool flag(simdjson::dom::object object, std::string_view key) {
  simdjson::dom::element e;
  if (object.at_key(key).get(e)) return false;
  switch (e.type()) {
    case simdjson::dom::element_type::BOOL: return e.get_bool().value_unsafe();
    case simdjson::dom::element_type::INT64: return e.get_int64().value_unsafe() == 1;
    case simdjson::dom::element_type::UINT64: return e.get_uint64().value_unsafe() == 1;
    case simdjson::dom::element_type::DOUBLE: return e.get_double().value_unsafe() == 1.0;
    default: return false;
  }
}

bool has(simdjson::dom::object object, std::string_view key) {
  simdjson::dom::element e;
  return !object.at_key(key).get(e);
}

}  // namespace lookup

}  // namespace tq
