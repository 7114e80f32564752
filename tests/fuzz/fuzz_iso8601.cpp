// Internet date-times from arbitrary bytes, checked against the C library:
// a text reads exactly when its fields are where the format puts them and
// timegm() gives that very date and time back through gmtime_r() (so no
// field was out of range), and then the instant is timegm()'s second, less
// the zone's offset, plus strtod()'s reading of the fraction. The first
// byte chooses whether the rest is the text itself (even) or the fields of
// a text built from them (odd), which reaches the edges of every field.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/support/instant.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool digitsAt(std::string_view t, size_t at, size_t width, int& out) {
  if (t.size() < at + width) return false;
  out = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    out = out * 10 + (t[i] - '0');
  }
  return true;
}

std::optional<double> reference(std::string_view t) {
  struct tm fields = {};
  int year, month;
  if (t.size() < 19 || !digitsAt(t, 0, 4, year) || t[4] != '-' || !digitsAt(t, 5, 2, month) || t[7] != '-' ||
      !digitsAt(t, 8, 2, fields.tm_mday) || t[10] != 'T' || !digitsAt(t, 11, 2, fields.tm_hour) || t[13] != ':' ||
      !digitsAt(t, 14, 2, fields.tm_min) || t[16] != ':' || !digitsAt(t, 17, 2, fields.tm_sec)) {
    return std::nullopt;
  }
  size_t at = 19;
  std::string fraction;  // its digits
  if (at < t.size() && t[at] == '.') {
    while (++at < t.size() && t[at] >= '0' && t[at] <= '9') fraction += t[at];
    if (fraction.empty() || fraction.size() > 9) return std::nullopt;
  }
  int offset = 0;
  if (at < t.size() && t[at] == 'Z') {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    int hours, minutes;
    if (!digitsAt(t, at + 1, 2, hours) || t.size() < at + 6 || t[at + 3] != ':' || !digitsAt(t, at + 4, 2, minutes) ||
        hours > 23 || minutes > 59) {
      return std::nullopt;
    }
    offset = (t[at] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;

  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  struct tm asked = fields;
  const time_t seconds = timegm(&fields);
  struct tm back = {};
  if (!gmtime_r(&seconds, &back) || back.tm_year != asked.tm_year || back.tm_mon != asked.tm_mon ||
      back.tm_mday != asked.tm_mday || back.tm_hour != asked.tm_hour || back.tm_min != asked.tm_min ||
      back.tm_sec != asked.tm_sec) {
    return std::nullopt;
  }
  return static_cast<double>(static_cast<int64_t>(seconds) - offset - static_cast<int64_t>(tq::kUnixToReference)) +
         (fraction.empty() ? 0.0 : std::strtod(("0." + fraction).c_str(), nullptr));
}

// A date-time text from field values that may lie just outside their ranges.
std::string fromFields(const uint8_t* data, size_t size) {
  uint8_t f[12] = {};
  for (size_t i = 0; i < sizeof f && i < size; ++i) f[i] = data[i];
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", (f[0] << 8 | f[1]) % 10000, f[2] % 14,
                        f[3] % 33, f[4] % 25, f[5] % 61, f[6] % 61);
  std::string out(text, static_cast<size_t>(n));
  const int fractionDigits = f[7] % 12;  // 0: none; 10 and 11: too many
  if (fractionDigits > 0) {
    out += '.';
    for (int i = 0; i < fractionDigits; ++i) {
      const size_t at = 12 + static_cast<size_t>(i);
      out += static_cast<char>('0' + (at < size ? data[at] % 10 : 9));
    }
  }
  switch (f[8] % 5) {
    case 0: out += 'Z'; break;
    case 1: n = std::snprintf(text, sizeof text, "+%02d:%02d", f[9] % 25, f[10] % 61); out.append(text, n); break;
    case 2: n = std::snprintf(text, sizeof text, "-%02d:%02d", f[9] % 25, f[10] % 61); out.append(text, n); break;
    case 3: n = std::snprintf(text, sizeof text, "+%02d%02d", f[9] % 25, f[10] % 61); out.append(text, n); break;
    default: break;  // no zone
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text = data[0] % 2 == 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1)
                                            : fromFields(data + 1, size - 1);
  const std::optional<tq::Instant> parsed = tq::parseIso8601(text);
  const std::optional<double> expected = reference(text);
  check(parsed.has_value() == expected.has_value());
  if (parsed) check(*parsed == *expected);
  return 0;
}
