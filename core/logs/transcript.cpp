#include "core/logs/transcript.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace tq {

namespace {

// Lines longer than this get a parser of their own, so one giant line does
// not leave a giant buffer behind in the thread's reusable parser.
constexpr size_t kLargeLine = 8u << 20;

// Rows are carved from blocks of this size, or from one block sized for the
// rest of the file when that is smaller; a row too large for a block gets
// one of its own. Only full-size blocks are pooled.
constexpr size_t kBlockSize = 1u << 20;
// What one thread keeps of the blocks its finished Transcripts held.
constexpr size_t kPoolLimit = 8u << 20;

bool isBlank(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

// Spare full-size blocks of this thread; Transcripts take from here first.
std::vector<std::unique_ptr<uint8_t[]>>& threadPool() {
  thread_local std::vector<std::unique_ptr<uint8_t[]>> pool;
  return pool;
}

size_t roundUp8(size_t n) { return (n + 7) & ~size_t{7}; }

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

uint8_t* Transcript::allocate(size_t bytes, size_t expected) {
  bytes = roundUp8(bytes);
  if (bytes > kBlockSize / 2) {
    // A large row gets a block of its own and leaves the current one open.
    blocks_.push_back(Block{std::unique_ptr<uint8_t[]>(new uint8_t[bytes]), bytes});
    return blocks_.back().bytes.get();
  }
  if (bytes > freeBytes_) {
    Block block;
    block.size = roundUp8(std::max(bytes, std::min(expected, kBlockSize)));
    auto& pool = threadPool();
    if (block.size == kBlockSize && !pool.empty()) {
      block.bytes = std::move(pool.back());
      pool.pop_back();
    } else {
      block.bytes.reset(new uint8_t[block.size]);
    }
    free_ = block.bytes.get();
    freeBytes_ = block.size;
    blocks_.push_back(std::move(block));
  }
  uint8_t* result = free_;
  free_ += bytes;
  freeBytes_ -= bytes;
  return result;
}

// Copies a parsed document into storage sized to what it actually uses: the
// parser's buffers are several times larger than the line, and a file's
// rows must stay close to the file's own size.
void Transcript::keepCompact(const simdjson::dom::document& parsed, Document& out, size_t expected) {
  constexpr uint64_t kPayload = simdjson::internal::JSON_VALUE_MASK;
  const uint64_t* tape = parsed.tape.get();
  // The root word points just past the closing root word, so it is the length.
  const size_t tapeLength = static_cast<size_t>(tape[0] & kPayload);
  // Strings are stored in tape order: the last one on the tape ends them.
  size_t lastString = SIZE_MAX;
  for (size_t i = 1; i < tapeLength; ++i) {
    const char type = static_cast<char>(tape[i] >> 56);
    if (type == '"') {
      lastString = static_cast<size_t>(tape[i] & kPayload);
    } else if (type == 'l' || type == 'u' || type == 'd') {
      ++i;  // the number itself occupies the next word
    }
  }
  size_t stringsEnd = 0;
  if (lastString != SIZE_MAX) {
    uint32_t length;
    std::memcpy(&length, parsed.string_buf.get() + lastString, sizeof length);
    stringsEnd = lastString + sizeof length + length + 1;  // with its terminating NUL
  }
  const size_t tapeBytes = tapeLength * sizeof(uint64_t);
  uint8_t* storage = allocate(tapeBytes + stringsEnd, expected);
  std::memcpy(storage, tape, tapeBytes);
  if (stringsEnd) std::memcpy(storage + tapeBytes, parsed.string_buf.get(), stringsEnd);
  out.doc.tape.reset(reinterpret_cast<uint64_t*>(storage));
  out.doc.string_buf.reset(storage + tapeBytes);
}

Transcript::Transcript(std::string_view data, bool padded) : Transcript(data, padded, nullptr) {}

Transcript::Transcript(std::string_view data, bool padded, const std::function<void(const Row&)>& onRow) {
  thread_local simdjson::dom::parser sharedParser;
  std::string scratch;  // padded copy for lines near the end of an unpadded buffer
  std::string repaired;  // a line with its huge integers taken out, padded

  const char* begin = data.data();
  const char* end = begin + data.size();
  const char* line = begin;
  int64_t index = 0;
  while (line <= end) {
    const char* lf = line < end ? static_cast<const char*>(std::memchr(line, '\n', end - line)) : nullptr;
    const char* lineEnd = lf ? lf : end;
    const char* text = line;
    if (static_cast<size_t>(lineEnd - text) >= kByteOrderMark.size() &&
        std::memcmp(text, kByteOrderMark.data(), kByteOrderMark.size()) == 0) {
      text += kByteOrderMark.size();
    }
    size_t length = static_cast<size_t>(lineEnd - text);
    int64_t rowIndex = index++;

    if (length > 0 && !isBlank(text, length)) {
      const char* input = text;
      if (!padded && static_cast<size_t>(end - lineEnd) < simdjson::SIMDJSON_PADDING) {
        scratch.assign(text, length);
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
      simdjson::error_code error = parser->parse(reinterpret_cast<const uint8_t*>(input), length, false).get(root);
      // The parser refuses integers beyond 64 bits; one such value, however
      // unimportant, must not cost the whole line.
      if (error == simdjson::NUMBER_ERROR && withoutHugeIntegers(std::string_view(text, length), repaired)) {
        const size_t repairedLength = repaired.size();
        repaired.append(simdjson::SIMDJSON_PADDING, ' ');
        error = parser->parse(reinterpret_cast<const uint8_t*>(repaired.data()), repairedLength, false).get(root);
      }
      if (error || root.get_object().get(object)) {
        ++malformed;
      } else {
        std::string_view stamp;
        std::optional<Instant> date;
        if (!object["timestamp"].get_string().get(stamp)) date = parseIso8601(stamp);
        if (date) {
          Document& kept = documents_.emplace_back();
          // Blocks are sized for the rest of the file, whose rows take
          // about one and a half times its bytes.
          const size_t remaining = static_cast<size_t>(end - line);
          keepCompact(parser->doc, kept, remaining + remaining / 2);
          simdjson::dom::object value;
          if (!kept.doc.root().get_object().get(value)) {
            rows.push_back(Row{rowIndex, value, *date});
            if (onRow) onRow(rows.back());
          }
        }
      }
    }
    if (!lf) break;
    line = lf + 1;
  }
}

Transcript::~Transcript() {
  auto& pool = threadPool();
  for (Block& block : blocks_) {
    if (block.size == kBlockSize && pool.size() * kBlockSize < kPoolLimit) pool.push_back(std::move(block.bytes));
  }
}

size_t Transcript::memoryBytes() const {
  size_t bytes = documents_.size() * sizeof(Document) + rows.capacity() * sizeof(Row);
  for (const Block& block : blocks_) bytes += block.size;
  return bytes;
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
