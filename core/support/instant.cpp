#include "core/support/instant.h"

#include <chrono>
#include <cstdint>

namespace tq {
namespace {

// Days from 1970-01-01 to 2001-01-01.
constexpr int64_t kReferenceDays = 11323;
static_assert(kReferenceDays * 86400 == static_cast<int64_t>(kUnixToReference));

bool isLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Proleptic Gregorian date to days since 1970-01-01, counted in 400-year eras
// that start on March 1st so the leap day falls at the end of each year. Pure
// arithmetic: this runs for every log line, and timegm() drags in the process
// time zone state and its locking.
int64_t daysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }

  bool literal(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Exactly `width` ASCII digits.
  bool digits(int width, int64_t& out) {
    if (text_.size() - pos_ < static_cast<size_t>(width)) return false;
    int64_t value = 0;
    for (int i = 0; i < width; ++i) {
      const char c = text_[pos_ + static_cast<size_t>(i)];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += static_cast<size_t>(width);
    out = value;
    return true;
  }

  // One or more digits, at most `maxWidth`; reports how many were read.
  bool digitRun(int maxWidth, int64_t& out, int& width) {
    int64_t value = 0;
    int n = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (n == maxWidth) return false;
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
      ++n;
    }
    if (n == 0) return false;
    out = value;
    width = n;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<Instant> parseIso8601(std::string_view text) {
  Reader in(text);
  int64_t year, month, day, hour, minute, second;
  if (!in.digits(4, year) || !in.literal('-') || !in.digits(2, month) || !in.literal('-') ||
      !in.digits(2, day) || !in.literal('T') || !in.digits(2, hour) || !in.literal(':') ||
      !in.digits(2, minute) || !in.literal(':') || !in.digits(2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > daysInMonth(year, static_cast<int>(month))) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

  int64_t fraction = 0;
  int fractionDigits = 0;
  if (in.literal('.') && !in.digitRun(9, fraction, fractionDigits)) return std::nullopt;

  int64_t offsetSeconds = 0;
  if (!in.literal('Z')) {
    int64_t sign;
    if (in.literal('+')) {
      sign = 1;
    } else if (in.literal('-')) {
      sign = -1;
    } else {
      return std::nullopt;
    }
    int64_t offsetHours, offsetMinutes;
    if (!in.digits(2, offsetHours) || !in.literal(':') || !in.digits(2, offsetMinutes)) return std::nullopt;
    if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
    offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
  }
  if (!in.atEnd()) return std::nullopt;

  // Whole seconds stay integral so the only rounding is the final addition of
  // the fraction.
  const int64_t days = daysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) - kReferenceDays;
  const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
  double fractionSeconds = 0.0;
  if (fractionDigits > 0) {
    int64_t scale = 1;
    for (int i = 0; i < fractionDigits; ++i) scale *= 10;
    fractionSeconds = static_cast<double>(fraction) / static_cast<double>(scale);
  }
  return static_cast<double>(seconds) + fractionSeconds;
}

Instant currentInstant() {
  const std::chrono::duration<double> since = std::chrono::system_clock::now().time_since_epoch();
  return instantFromUnix(since.count());
}

}  // namespace tq
