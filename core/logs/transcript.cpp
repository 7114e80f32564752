#include "core/logs/transcript.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace tq {

namespace {

// Lines longer than this are parsed by a parser of their own, freed with
// the row: a thread's shared parser keeps buffers about fourteen times the
// longest line it has seen, and one large line must not leave them behind.
constexpr size_t kLargeLine = 1u << 20;

static_assert(LineReader::kPadding >= simdjson::SIMDJSON_PADDING);

std::mutex& largeLineMutex() {
  static std::mutex mutex;
  return mutex;
}

bool isBlank(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

// Some editors and tools start what they write with a byte-order mark.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Whether `literal`, "-"? followed by digits, is a JSON integer outside
// what a 64-bit integer of either sign holds. With leading zeros it is no
// JSON at all and stays as it is.
bool beyond64Bits(std::string_view literal) {
  const bool negative = literal.front() == '-';
  const std::string_view digits = negative ? literal.substr(1) : literal;
  if (digits.empty() || (digits[0] == '0' && digits.size() > 1)) return false;
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

// `line` with every integer beyond the 64-bit range replaced by null, so a
// line that holds one still decodes and the number reads as no count and no
// value, as any other out-of-range number does. False when there is none.
bool withoutHugeIntegers(std::string_view line, std::string& out) {
  out.clear();
  bool changed = false;
  bool inString = false;
  size_t copied = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    size_t end = i;
    bool integer = true;
    while (end < line.size()) {
      const char d = line[end];
      if (d >= '0' && d <= '9') {
        ++end;
      } else if (d == '-' || d == '+' || d == '.' || d == 'e' || d == 'E') {
        integer = integer && d == '-' && end == i;
        ++end;
      } else {
        break;
      }
    }
    const std::string_view literal = line.substr(i, end - i);
    if (integer && beyond64Bits(literal)) {
      out.append(line.substr(copied, i - copied)).append("null");
      copied = end;
      changed = true;
    }
    i = end - 1;
  }
  if (changed) out.append(line.substr(copied));
  return changed;
}

}  // namespace

bool Transcript::next(Row& row) {
  std::string_view line;
  bool overlong = false;
  while (lines_.next(line, overlong)) {
    if (overlong) {
      ++malformed_;
      continue;
    }
    switch (read(line, lines_.lineNumber(), row)) {
      case Outcome::row: return true;
      case Outcome::malformed: ++malformed_; break;
      case Outcome::skipped: break;
    }
  }
  return false;
}

bool Transcript::decode(std::string_view line, int64_t index, Row& row) {
  return read(line, index, row) == Outcome::row;
}

Transcript::Outcome Transcript::read(std::string_view line, int64_t index, Row& row) {
  thread_local simdjson::dom::parser sharedParser;
  // The previous row's large parser goes first, so two never coexist.
  largeParser_.reset();
  if (largeLine_.owns_lock()) largeLine_.unlock();

  const char* text = line.data();
  size_t length = line.size();
  if (length >= kByteOrderMark.size() && std::memcmp(text, kByteOrderMark.data(), kByteOrderMark.size()) == 0) {
    text += kByteOrderMark.size();
    length -= kByteOrderMark.size();
  }
  if (length == 0 || isBlank(text, length)) return Outcome::skipped;

  simdjson::dom::parser* parser = &sharedParser;
  if (length > kLargeLine) {
    largeLine_ = std::unique_lock<std::mutex>(largeLineMutex());
    largeParser_ = std::make_unique<simdjson::dom::parser>();
    parser = largeParser_.get();
  }
  simdjson::dom::element root;
  simdjson::dom::object object;
  simdjson::error_code error = parser->parse(reinterpret_cast<const uint8_t*>(text), length, false).get(root);
  // The parser refuses integers beyond 64 bits; one such value, however
  // unimportant, must not cost the whole line.
  if (error == simdjson::NUMBER_ERROR && withoutHugeIntegers(std::string_view(text, length), repaired_)) {
    const size_t repairedLength = repaired_.size();
    repaired_.append(LineReader::kPadding, ' ');
    error = parser->parse(reinterpret_cast<const uint8_t*>(repaired_.data()), repairedLength, false).get(root);
  }
  if (error || root.get_object().get(object)) return Outcome::malformed;
  std::string_view stamp;
  std::optional<Instant> date;
  if (!object["timestamp"].get_string().get(stamp)) date = parseIso8601(stamp);
  if (!date) return Outcome::skipped;
  row.index = index;
  row.value = object;
  row.date = *date;
  row.line = std::string_view(text, length);
  return Outcome::row;
}

namespace lookup {

std::optional<std::string_view> text(simdjson::dom::element value) {
  std::string_view s;
  if (value.get_string().get(s)) return std::nullopt;
  return s;
}

std::optional<simdjson::dom::object> object(simdjson::dom::element value) {
  simdjson::dom::object o;
  if (value.get_object().get(o)) return std::nullopt;
  return o;
}

std::optional<int64_t> count(simdjson::dom::element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::INT64: {
      int64_t v = value.get_int64().value_unsafe();
      if (v < 0 || v > 1000000000000LL) return std::nullopt;
      return v;
    }
    case simdjson::dom::element_type::UINT64: {
      uint64_t v = value.get_uint64().value_unsafe();
      if (v > 1000000000000ULL) return std::nullopt;
      return static_cast<int64_t>(v);
    }
    case simdjson::dom::element_type::DOUBLE: {
      double v = value.get_double().value_unsafe();
      if (!(v >= 0 && v <= 1e12) || v != std::trunc(v)) return std::nullopt;
      return static_cast<int64_t>(v);
    }
    default:
      return std::nullopt;
  }
}

bool flag(simdjson::dom::element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::BOOL: return value.get_bool().value_unsafe();
    case simdjson::dom::element_type::INT64: return value.get_int64().value_unsafe() == 1;
    case simdjson::dom::element_type::UINT64: return value.get_uint64().value_unsafe() == 1;
    case simdjson::dom::element_type::DOUBLE: return value.get_double().value_unsafe() == 1.0;
    default: return false;
  }
}

std::optional<std::string_view> text(simdjson::dom::object object, std::string_view key) {
  simdjson::dom::element e;
  if (object.at_key(key).get(e)) return std::nullopt;
  return text(e);
}

std::optional<simdjson::dom::object> object(simdjson::dom::object object, std::string_view key) {
  simdjson::dom::element e;
  if (object.at_key(key).get(e)) return std::nullopt;
  return lookup::object(e);
}

std::optional<int64_t> count(simdjson::dom::object object, std::string_view key) {
  simdjson::dom::element e;
  if (object.at_key(key).get(e)) return std::nullopt;
  return count(e);
}

bool flag(simdjson::dom::object object, std::string_view key) {
  simdjson::dom::element e;
  if (object.at_key(key).get(e)) return false;
  return flag(e);
}

bool has(simdjson::dom::object object, std::string_view key) {
  simdjson::dom::element e;
  return !object.at_key(key).get(e);
}

}  // namespace lookup

}  // namespace tq
