#include "core/support/instant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdint>
#include <string>

namespace tq {
namespace {

// Whole seconds from 2001-01-01T00:00:00Z, worked out with the standard
// library's civil calendar rather than the parser's own day arithmetic.
int64_t referenceSeconds(int year, unsigned month, unsigned day, int hour, int minute, int second,
                         int offsetMinutes = 0) {
  using namespace std::chrono;
  const sys_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  const sys_days reference{std::chrono::year{2001} / January / 1};
  return (date - reference).count() * int64_t{86400} + hour * 3600 + minute * 60 + second -
         offsetMinutes * 60;
}

TEST(InstantParse, ReferenceDateIsZero) {
  EXPECT_EQ(parseIso8601("2001-01-01T00:00:00Z"), 0.0);
  EXPECT_EQ(parseIso8601("1970-01-01T00:00:00Z"), -kUnixToReference);
  EXPECT_EQ(instantFromUnix(unixFromInstant(12345.5)), 12345.5);
}

TEST(InstantParse, AcceptedForms) {
  struct Case {
    const char* text;
    int64_t wholeSeconds;
    double fraction;  // the digits over their power of ten
  };
  const Case cases[] = {
      {"2025-01-31T12:34:56Z", referenceSeconds(2025, 1, 31, 12, 34, 56), 0},
      {"2025-01-31T12:34:56.789Z", referenceSeconds(2025, 1, 31, 12, 34, 56), 789 / 1e3},
      {"2025-01-31T12:34:56.5Z", referenceSeconds(2025, 1, 31, 12, 34, 56), 5 / 1e1},
      {"2025-01-31T12:34:56.000000001Z", referenceSeconds(2025, 1, 31, 12, 34, 56), 1 / 1e9},
      {"2025-01-31T12:34:56.123456789Z", referenceSeconds(2025, 1, 31, 12, 34, 56), 123456789 / 1e9},
      {"2025-01-31T12:34:56.0Z", referenceSeconds(2025, 1, 31, 12, 34, 56), 0},
      {"2025-01-31T12:34:56.5+02:00", referenceSeconds(2025, 1, 31, 12, 34, 56, 120), 5 / 1e1},
      {"2025-01-31T12:34:56-05:30", referenceSeconds(2025, 1, 31, 12, 34, 56, -330), 0},
      {"2025-01-31T12:34:56+23:59", referenceSeconds(2025, 1, 31, 12, 34, 56, 23 * 60 + 59), 0},
      {"2025-01-31T12:34:56-00:00", referenceSeconds(2025, 1, 31, 12, 34, 56), 0},
      {"2001-01-01T01:00:00+02:00", -3600, 0},  // local date is after, instant before
      {"2000-12-31T23:59:59.5Z", -1, 0.5},      // negative whole seconds, positive fraction
      {"2024-02-29T23:59:59Z", referenceSeconds(2024, 2, 29, 23, 59, 59), 0},
      {"2000-02-29T00:00:00Z", referenceSeconds(2000, 2, 29, 0, 0, 0), 0},  // divisible by 400
      {"2100-02-28T00:00:00Z", referenceSeconds(2100, 2, 28, 0, 0, 0), 0},
      {"2023-12-31T23:59:59Z", referenceSeconds(2023, 12, 31, 23, 59, 59), 0},
      {"1969-12-31T23:59:59Z", referenceSeconds(1969, 12, 31, 23, 59, 59), 0},
      {"0000-03-01T00:00:00Z", referenceSeconds(0, 3, 1, 0, 0, 0), 0},
      {"9999-12-31T23:59:59.999999999Z", referenceSeconds(9999, 12, 31, 23, 59, 59), 999999999 / 1e9},
  };
  for (const Case& c : cases) {
    const std::optional<Instant> parsed = parseIso8601(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, static_cast<double>(c.wholeSeconds) + c.fraction) << c.text;
  }
}

TEST(InstantParse, KnownValuesAndOffsets) {
  // 2025-01-31 is day 8796 after 2001-01-01: 24 years holding 6 leap days, plus 30.
  const int64_t whole = (24 * 365 + 6 + 30) * int64_t{86400} + 12 * 3600 + 34 * 60 + 56;
  ASSERT_EQ(whole, 760019696);
  EXPECT_DOUBLE_EQ(*parseIso8601("2025-01-31T12:34:56.789Z"), 760019696.789);

  const auto utc = parseIso8601("2025-01-31T12:34:56.5Z");
  const auto east = parseIso8601("2025-01-31T12:34:56.5+02:00");
  const auto west = parseIso8601("2025-01-31T12:34:56.5-02:00");
  ASSERT_TRUE(utc && east && west);
  EXPECT_EQ(*utc - *east, 7200.0);
  EXPECT_EQ(*west - *utc, 7200.0);
}

TEST(InstantParse, RejectedForms) {
  const char* const cases[] = {
      "",
      "2025-01-31",
      "2025-01-31T12:34:56",          // no zone
      "2025-01-31T12:34:56.5",        // no zone after a fraction
      "2025-01-31 12:34:56Z",         // space for T
      "2025-01-31t12:34:56Z",
      "2025-01-31T12:34:56z",
      "2025-01-31T12:34:56+0200",     // offset without colon
      "2025-01-31T12:34:56+02",
      "2025-01-31T12:34:56+2:00",
      "2025-01-31T12:34:56Zjunk",
      "2025-01-31T12:34:56Z ",
      " 2025-01-31T12:34:56Z",
      "2025-01-31T12:34:56+02:00:00",
      "2025-01-31T12:34:56.Z",        // point without digits
      "2025-01-31T12:34:56.1234567890Z",  // ten fraction digits
      "2025-01-31T12:34:56,5Z",
      "2025-01-31T12:34Z",
      "25-01-31T12:34:56Z",
      "+2025-01-31T12:34:56Z",
      "2025-1-31T12:34:56Z",
      "2025-01-3aT12:34:56Z",
      "2025--1-31T12:34:56Z",
      "2025-00-10T00:00:00Z",
      "2025-13-01T00:00:00Z",
      "2025-01-00T00:00:00Z",
      "2025-01-32T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2025-02-29T00:00:00Z",         // not a leap year
      "2100-02-29T00:00:00Z",         // century, not divisible by 400
      "2025-01-31T24:00:00Z",
      "2025-01-31T12:60:00Z",
      "2025-01-31T12:34:60Z",         // leap seconds are not accepted
      "2025-01-31T12:34:56+24:00",
      "2025-01-31T12:34:56-02:60",
      "2025-01-31T12:34:56\xEF\xBC\xBA",  // fullwidth Z
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parseIso8601(text).has_value()) << text;
  }
}

TEST(InstantParse, RejectsEveryTruncation) {
  const std::string full = "2025-01-31T12:34:56.789+02:00";
  ASSERT_TRUE(parseIso8601(full).has_value());
  for (size_t length = 0; length < full.size(); ++length) {
    // An exactly sized heap copy, so the sanitizer build sees any read past the end.
    const auto buffer = std::make_unique<char[]>(length);
    std::copy_n(full.data(), length, buffer.get());
    // Cutting the fraction back still leaves no zone, so every prefix fails.
    EXPECT_FALSE(parseIso8601(std::string_view(buffer.get(), length)).has_value()) << full.substr(0, length);
  }
}

}  // namespace
}  // namespace tq
