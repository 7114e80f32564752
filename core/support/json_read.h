// Strict readers for the JSON forms of our records, on simdjson's On-Demand
// API (which, unlike its DOM, keeps the exact text of numbers for Decimal).
// Every reader returns false and sets `err` on a wrong type; object readers
// visit members in document order, so key order never matters. Missing
// required keys are reported by RequiredKeys; json_fields.h builds a whole
// record's reader and writer from one table of its members.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "core/support/decimal.h"
#include "core/support/result.h"

namespace tq::json {

using Value = simdjson::ondemand::value;

bool readString(Value v, std::string& out, std::string& err);
// The same as a view, valid while the document's buffers are.
bool readStringView(Value v, std::string_view& out, std::string& err);
bool readInt64(Value v, int64_t& out, std::string& err);  // integral numbers only
bool readUInt64(Value v, uint64_t& out, std::string& err);
bool readDouble(Value v, double& out, std::string& err);
bool readBool(Value v, bool& out, std::string& err);
bool readDecimal(Value v, Decimal& out, std::string& err);  // exact digits

// True (and nothing read) when the value is JSON null.
bool isNull(Value v);

// Reads an optional: null leaves `out` empty, anything else goes to `read`.
template <class T, class Read>
bool readOptional(Value v, std::optional<T>& out, std::string& err, Read read) {
  if (isNull(v)) {
    out.reset();
    return true;
  }
  T value{};
  if (!read(v, value, err)) return false;
  out = std::move(value);
  return true;
}

// Calls onMember(key, value) for each member of the object `v`, in order.
// onMember returns false (with `err` set) to stop with a failure.
template <class OnMember>
bool forEachMember(Value v, std::string& err, OnMember&& onMember) {
  simdjson::ondemand::object object;
  if (v.get_object().get(object)) {
    err = "expected an object";
    return false;
  }
  for (auto member : object) {
    simdjson::ondemand::field field;
    if (std::move(member).get(field)) {
      err = "invalid JSON";
      return false;
    }
    std::string_view key;
    if (field.unescaped_key().get(key)) {
      err = "invalid JSON";
      return false;
    }
    if (!onMember(key, field.value())) return false;
  }
  return true;
}

// Calls onElement(value) for each element of the array `v`, in order.
template <class OnElement>
bool forEachElement(Value v, std::string& err, OnElement&& onElement) {
  simdjson::ondemand::array array;
  if (v.get_array().get(array)) {
    err = "expected an array";
    return false;
  }
  for (auto element : array) {
    Value value;
    if (std::move(element).get(value)) {
      err = "invalid JSON";
      return false;
    }
    if (!onElement(value)) return false;
  }
  return true;
}

// Tracks which of up to 16 required keys were seen.
class RequiredKeys {
 public:
  RequiredKeys(std::initializer_list<const char*> names) {
    for (const char* name : names) names_[count_++] = name;
  }
  // Marks `key` seen when it is one of the required names.
  void saw(std::string_view key);
  // False with "missing key \"k\"" in `err` when any key was not seen.
  bool check(std::string& err) const;

 private:
  std::array<const char*, 16> names_{};
  size_t count_ = 0;
  uint32_t seen_ = 0;
};

// Prefixes `err` with the member where a nested read failed.
inline bool inMember(bool ok, std::string_view key, std::string& err) {
  if (!ok && err.rfind("\"", 0) != 0) err = "\"" + std::string(key) + "\": " + err;
  return ok;
}

// Parses `text` as one JSON document and hands its root to `read`. Trailing
// content after the root value is an error.
template <class T, class Read>
Expected<T> decodeDocument(std::string_view text, Read read) {
  simdjson::padded_string padded(text);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (auto e = parser.iterate(padded).get(doc)) return Error::decoding(simdjson::error_message(e));
  Value root;
  if (auto e = doc.get_value().get(root)) return Error::decoding(simdjson::error_message(e));
  T value{};
  std::string err;
  if (!read(root, value, err)) return Error::decoding(err.empty() ? "invalid JSON" : err);
  const char* trailing = nullptr;
  if (!doc.current_location().get(trailing)) return Error::decoding("unexpected content after the JSON value");
  return value;
}

}  // namespace tq::json
