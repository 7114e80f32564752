// JsonWriter: builds compact JSON text into a string. Commas and colons are
// placed automatically; the caller opens and closes containers in order.
// Doubles are written as the shortest text that reads back to the same value,
// decimals with their exact digits. Not thread-safe; one writer per document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/decimal.h"

namespace tq {

class JsonWriter {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();

  // Writes a member name; the next value call writes its value.
  JsonWriter& key(std::string_view name);

  void string(std::string_view value);
  void integer(int64_t value);
  void unsignedInteger(uint64_t value);
  void number(double value);  // non-finite values are written as null
  void decimal(const Decimal& value);
  void boolean(bool value);
  void null();
  // Writes `json`, which must be one complete JSON value, as it stands.
  void raw(std::string_view json);
  // Counts a value as written whose text the caller writes out by itself,
  // right after the text so far; the next value gets its separator.
  void outsideValue() { beforeValue(); }

  // Bytes written so far: where the next value starts once its key is written.
  size_t size() const { return out_.size(); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  // Drops the text written so far (after the caller wrote it out); the
  // structure goes on where it was.
  void clearText() { out_.clear(); }
  void reserve(size_t bytes) { out_.reserve(bytes); }

  // Appends `value` as a quoted, escaped JSON string to `out`. Bytes that
  // are not UTF-8 are written as text::escapeBytes gives them.
  static void appendQuoted(std::string& out, std::string_view value);

 private:
  void beforeValue();

  std::string out_;
  std::vector<bool> hasMember_;  // per open container: something written already
  bool afterKey_ = false;
};

}  // namespace tq
