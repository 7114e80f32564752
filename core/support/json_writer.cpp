#include "core/support/json_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include <fmt/format.h>
#include <simdjson.h>

#include "core/support/text.h"

namespace tq {

namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Whether any byte of `word` is under `limit` (at most 0x80).
constexpr bool holdsByteUnder(uint64_t word, unsigned limit) {
  return ((word - kEveryByte * limit) & ~word & kHighBits) != 0;
}

// Whether any of the eight bytes in `word` must be escaped in a JSON string:
// a control character, a quote or a backslash.
constexpr bool holdsByteToEscape(uint64_t word) {
  return holdsByteUnder(word, 0x20) || holdsByteUnder(word ^ (kEveryByte * '"'), 1) ||
         holdsByteUnder(word ^ (kEveryByte * '\\'), 1);
}

// `value` as fmt writes it by default (for a double, the shortest text that
// reads back the same), through a buffer on the stack rather than a
// character at a time.
template <class T>
void appendFormatted(std::string& out, T value) {
  char buffer[32];
  const auto end = fmt::format_to_n(buffer, sizeof buffer, "{}", value);
  out.append(buffer, std::min(end.size, sizeof buffer));
}

}  // namespace

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!hasMember_.empty()) {
    if (hasMember_.back()) out_.push_back(',');
    hasMember_.back() = true;
  }
}

void JsonWriter::beginObject() {
  beforeValue();
  out_.push_back('{');
  hasMember_.push_back(false);
}

void JsonWriter::endObject() {
  hasMember_.pop_back();
  out_.push_back('}');
}

void JsonWriter::beginArray() {
  beforeValue();
  out_.push_back('[');
  hasMember_.push_back(false);
}

void JsonWriter::endArray() {
  hasMember_.pop_back();
  out_.push_back(']');
}

JsonWriter& JsonWriter::key(std::string_view name) {
  beforeValue();
  appendQuoted(out_, name);
  out_.push_back(':');
  afterKey_ = true;
  return *this;
}

void JsonWriter::string(std::string_view value) {
  beforeValue();
  appendQuoted(out_, value);
}

void JsonWriter::integer(int64_t value) {
  beforeValue();
  appendFormatted(out_, value);
}

void JsonWriter::unsignedInteger(uint64_t value) {
  beforeValue();
  appendFormatted(out_, value);
}

void JsonWriter::number(double value) {
  beforeValue();
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  // fmt's default presentation is the shortest round-trip form.
  appendFormatted(out_, value);
}

void JsonWriter::decimal(const Decimal& value) {
  beforeValue();
  out_ += value.toString();
}

void JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  out_ += "null";
}

void JsonWriter::raw(std::string_view json) {
  beforeValue();
  out_.append(json);
}

void JsonWriter::appendQuoted(std::string& out, std::string_view value) {
  static const char* kHex = "0123456789abcdef";
  const size_t start = out.size();
  out.push_back('"');
  const char* data = value.data();
  const size_t size = value.size();
  size_t runStart = 0;
  uint64_t high = 0;  // every byte or'ed in: bit 7 of any byte tells of non-ASCII text
  size_t i = 0;
  while (i < size) {
    // Eight plain bytes at a time; a word holding anything to escape is
    // gone through byte by byte.
    size_t end = size;
    if (size - i >= 8) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      high |= word;
      if (!holdsByteToEscape(word)) {
        i += 8;
        continue;
      }
      end = i + 8;
    }
    for (; i < end; ++i) {
      unsigned char c = static_cast<unsigned char>(data[i]);
      high |= c;
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out.append(data + runStart, i - runStart);
      runStart = i + 1;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
      }
    }
  }
  out.append(value.data() + runStart, value.size() - runStart);
  out.push_back('"');
  // JSON text is UTF-8, and no reader takes anything else: bytes that are
  // not (a file name, say) go out in their reversible escaped form.
  if ((high & kHighBits) && !simdjson::validate_utf8(value.data(), value.size())) {
    out.resize(start);
    appendQuoted(out, text::escapeBytes(value));
  }
}

}  // namespace tq
