/*
 * Reads single JSON values into C++ types and tracks required keys in a bit mask. simdjson's get()
 * returns an error code, so a true condition around it is the failing branch. The integer readers
 * try an exact integer first, then a double; readDecimal parses the number's own text instead.
 */
#include "core/support/json_read.h"

#include <cmath>

namespace tq::json {

namespace {

bool typeError(std::string& err, const char* expected) {
  err = std::string("expected ") + expected;
  return false;
}

}  // namespace

// An error from is_null() counts as not null, so readOptional leaves it to the reader to report.
bool isNull(Value v) {
  bool null = false;
  return !v.is_null().get(null) && null;
}

bool readStringView(Value v, std::string_view& out, std::string& err) {
  if (v.get_string().get(out)) return typeError(err, "a string");
  return true;
}

bool readString(Value v, std::string& out, std::string& err) {
  std::string_view s;
  if (!readStringView(v, s, err)) return false;
  out.assign(s);
  return true;
}

bool readInt64(Value v, int64_t& out, std::string& err) {
  simdjson::ondemand::json_type type;
  if (v.type().get(type) || type != simdjson::ondemand::json_type::number) return typeError(err, "an integer");
  int64_t i = 0;
  if (!v.get_int64().get(i)) {
    out = i;
    return true;
  }
  // A number written with a zero fraction (3.0) is still the integer 3.
  double d = 0;
  // The bounds lie inside int64_t's limits, about 9.223e18, so the cast below cannot overflow: 3.5
  // fails the trunc test, 9223372036854775808 the upper bound.
  if (v.get_double().get(d) || !std::isfinite(d) || d != std::trunc(d) || d < -9.2e18 || d > 9.2e18) {
    return typeError(err, "an integer");
  }
  out = static_cast<int64_t>(d);
  return true;
}

bool readUInt64(Value v, uint64_t& out, std::string& err) {
  simdjson::ondemand::json_type type;
  if (v.type().get(type) || type != simdjson::ondemand::json_type::number) return typeError(err, "an unsigned integer");
  uint64_t u = 0;
  if (!v.get_uint64().get(u)) {
    out = u;
    return true;
  }
  double d = 0;
  // 1.8e19 is under 2^64, about 1.845e19, and -1 fails on d < 0.
  if (v.get_double().get(d) || !std::isfinite(d) || d != std::trunc(d) || d < 0 || d > 1.8e19) {
    return typeError(err, "an unsigned integer");
  }
  out = static_cast<uint64_t>(d);
  return true;
}

bool readDouble(Value v, double& out, std::string& err) {
  if (v.get_double().get(out)) return typeError(err, "a number");
  return true;
}

bool readBool(Value v, bool& out, std::string& err) {
  if (v.get_bool().get(out)) return typeError(err, "a boolean");
  return true;
}

bool readDecimal(Value v, Decimal& out, std::string& err) {
  simdjson::ondemand::json_type type;
  if (v.type().get(type) || type != simdjson::ondemand::json_type::number) return typeError(err, "a number");
  std::string_view raw = v.raw_json_token();
  // The raw token may include whitespace after the number, as in "1.50 " before a closing brace.
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  auto parsed = Decimal::parse(raw);
  if (!parsed) {
    err = "number out of range: " + std::string(raw);
    return false;
  }
  out = *parsed;
  return true;
}

void RequiredKeys::saw(std::string_view key) {
  for (size_t i = 0; i < count_; ++i) {
    if (key == names_[i]) {
      // Bit i stands for names_[i], so a repeated key changes nothing. With names a and b, seeing
      // only b gives 2, and check() reports a.
      seen_ |= 1u << i;
      return;
    }
  }
}

bool RequiredKeys::check(std::string& err) const {
  for (size_t i = 0; i < count_; ++i) {
    if (!(seen_ & (1u << i))) {
      err = std::string("missing key \"") + names_[i] + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace tq::json
