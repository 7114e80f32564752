#include "core/support/json_writer.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <fmt/format.h>
#include <simdjson.h>

#include "core/support/text.h"

namespace tq {

namespace {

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
  size_t runStart = 0;
  unsigned char high = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    high |= c;
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(value.data() + runStart, i - runStart);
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
  out.append(value.data() + runStart, value.size() - runStart);
  out.push_back('"');
  // JSON text is UTF-8, and no reader takes anything else: bytes that are
  // not (a file name, say) go out in their reversible escaped form.
  if ((high & 0x80) && !simdjson::validate_utf8(value.data(), value.size())) {
    out.resize(start);
    appendQuoted(out, text::escapeBytes(value));
  }
}

}  // namespace tq
