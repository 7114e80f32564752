#include "core/support/calendar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>

namespace tq {

static void PrintTo(const LocalDate& date, std::ostream* os) { *os << date.toString(); }

namespace {

// Expected instants are written as UTC texts so they do not come from the
// zone arithmetic under test.
Instant utc(const char* text) {
  const std::optional<Instant> instant = parseIso8601(text);
  EXPECT_TRUE(instant) << text;
  return instant.value_or(0);
}

Calendar zone(const char* id) {
  const std::optional<Calendar> calendar = Calendar::withZone(id);
  EXPECT_TRUE(calendar) << id;
  return calendar ? *calendar : *Calendar::withZone("UTC");
}

std::string show(LocalDate d, LocalTime t) {
  char text[40];
  std::snprintf(text, sizeof text, "%s %02d:%02d:%02d", d.toString().c_str(), t.hour, t.minute, t.second);
  return text;
}

TEST(Calendar, LocalDayAndTimeOfAnInstant) {
  struct Case {
    const char* zone;
    const char* instant;
    const char* local;
  };
  const Case cases[] = {
      {"Europe/Berlin", "2025-01-31T22:59:59Z", "2025-01-31 23:59:59"},
      {"Europe/Berlin", "2025-01-31T22:59:59.999Z", "2025-01-31 23:59:59"},
      {"Europe/Berlin", "2025-01-31T23:00:00Z", "2025-02-01 00:00:00"},
      {"Europe/Berlin", "2025-07-31T21:59:59Z", "2025-07-31 23:59:59"},  // summer time
      {"Europe/Berlin", "1999-12-31T23:30:00Z", "2000-01-01 00:30:00"},  // before 2001: negative instant
      {"America/Los_Angeles", "2025-07-01T06:59:59Z", "2025-06-30 23:59:59"},
      {"America/Los_Angeles", "2025-07-01T07:00:00Z", "2025-07-01 00:00:00"},
      {"Asia/Kathmandu", "2025-01-01T18:14:59Z", "2025-01-01 23:59:59"},  // +05:45
      {"Asia/Kathmandu", "2025-01-01T18:15:00Z", "2025-01-02 00:00:00"},
      {"Pacific/Kiritimati", "2024-12-31T10:00:00Z", "2025-01-01 00:00:00"},  // +14
      {"GMT+05:30", "2025-01-01T18:30:00Z", "2025-01-02 00:00:00"},
      // The clocks go back from 02:59:59 to 02:00: both passes are on the day.
      {"Europe/Berlin", "2025-10-26T00:30:00Z", "2025-10-26 02:30:00"},
      {"Europe/Berlin", "2025-10-26T01:30:00Z", "2025-10-26 02:30:00"},
      // Brazil once ended summer time at midnight, back to 23:00 the day before.
      {"America/Sao_Paulo", "2019-02-17T01:59:59Z", "2019-02-16 23:59:59"},
      {"America/Sao_Paulo", "2019-02-17T02:00:00Z", "2019-02-16 23:00:00"},
      {"America/Sao_Paulo", "2019-02-17T03:00:00Z", "2019-02-17 00:00:00"},
  };
  for (const Case& c : cases) {
    const Calendar calendar = zone(c.zone);
    const Instant instant = utc(c.instant);
    EXPECT_EQ(show(calendar.dayOf(instant), calendar.localTimeOf(instant)), c.local)
        << c.zone << " " << c.instant;
  }
}

TEST(Calendar, DaysStartAtLocalMidnightAndLast23Or25HoursAroundOffsetChanges) {
  struct Case {
    const char* zone;
    LocalDate day;
    const char* start;
    double hours;
  };
  const Case cases[] = {
      {"Europe/Berlin", {2025, 1, 15}, "2025-01-14T23:00:00Z", 24},
      {"Europe/Berlin", {2025, 3, 30}, "2025-03-29T23:00:00Z", 23},
      {"Europe/Berlin", {2025, 10, 26}, "2025-10-25T22:00:00Z", 25},
      {"America/Los_Angeles", {2025, 3, 9}, "2025-03-09T08:00:00Z", 23},
      {"America/Los_Angeles", {2025, 11, 2}, "2025-11-02T07:00:00Z", 25},
      // Clocks jumped from 00:00 to 01:00: the day starts at that jump.
      {"America/Sao_Paulo", {2018, 11, 4}, "2018-11-04T03:00:00Z", 23},
      {"America/Sao_Paulo", {2019, 2, 16}, "2019-02-16T02:00:00Z", 25},
      // Samoa skipped 2011-12-30 entirely when it crossed the date line.
      {"Pacific/Apia", {2011, 12, 30}, "2011-12-30T10:00:00Z", 0},
  };
  for (const Case& c : cases) {
    const Calendar calendar = zone(c.zone);
    const Instant start = calendar.startOfDay(c.day);
    const Instant next = calendar.startOfDay(c.day.addingDays(1));
    EXPECT_EQ(start, utc(c.start)) << c.zone << " " << c.day.toString();
    EXPECT_EQ((next - start) / 3600, c.hours) << c.zone << " " << c.day.toString();
    if (c.hours > 0) {
      EXPECT_EQ(calendar.dayOf(start), c.day) << c.zone << " " << c.day.toString();
      EXPECT_EQ(calendar.dayOf(next - 0.001), c.day) << c.zone << " " << c.day.toString();
      EXPECT_LT(calendar.dayOf(start - 0.001), c.day) << c.zone << " " << c.day.toString();
    }
  }
}

TEST(Calendar, WallClockTimesThatAreSkippedOrRepeated) {
  const Calendar berlin = zone("Europe/Berlin");
  // 02:30 never shows on the spring day; it counts as standard time, 03:30.
  EXPECT_EQ(berlin.date(2025, 3, 30, 2, 30), utc("2025-03-30T01:30:00Z"));
  EXPECT_EQ(berlin.date(2025, 3, 30, 3, 30), utc("2025-03-30T01:30:00Z"));
  // 02:30 shows twice on the autumn day; the first pass is meant.
  EXPECT_EQ(berlin.date(2025, 10, 26, 2, 30), utc("2025-10-26T00:30:00Z"));
  EXPECT_EQ(berlin.date(2025, 10, 26, 23, 59, 59), utc("2025-10-26T22:59:59Z"));

  const std::optional<Instant> invalid[] = {
      berlin.date(2025, 2, 29), berlin.date(2025, 13, 1), berlin.date(2025, 1, 0),
      berlin.date(2025, 1, 1, 24), berlin.date(2025, 1, 1, 0, 60), berlin.date(2025, 1, 1, 0, 0, -1),
  };
  for (const auto& instant : invalid) EXPECT_FALSE(instant);
}

TEST(Calendar, IsOnAgreesWithDayOfInExtremeZones) {
  // isOn skips the zone for instants far from the day; a margin that is too
  // small shows up at the far ends of the offset range.
  for (const char* id : {"Pacific/Kiritimati", "Pacific/Pago_Pago", "Asia/Kathmandu", "Europe/Berlin"}) {
    const Calendar calendar = zone(id);
    const LocalDate day{2025, 3, 30};
    for (Instant t = utc("2025-03-27T00:00:00Z"); t < utc("2025-04-03T00:00:00Z"); t += 900) {
      ASSERT_EQ(calendar.isOn(t, day), calendar.dayOf(t) == day) << id << " " << t;
      ASSERT_EQ(calendar.isOn(t - 0.5, day), calendar.dayOf(t - 0.5) == day) << id << " " << t;
    }
  }
}

TEST(Calendar, InstantsOutsideTheCalendarAreClampedNotUndefined) {
  const Calendar berlin = zone("Europe/Berlin");
  const double extremes[] = {1e300, -1e300, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::nan("")};
  for (double instant : extremes) {
    const LocalDate day = berlin.dayOf(instant);
    EXPECT_TRUE(LocalDate::from(day.year, day.month, day.day)) << instant;
    EXPECT_EQ(berlin.isOn(instant, day), true) << instant;
  }
  EXPECT_EQ(berlin.dayOf(1e300), berlin.dayOf(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(berlin.dayOf(std::nan("")), berlin.dayOf(-1e300));
}

TEST(Calendar, UnknownZonesAreRefused) {
  EXPECT_FALSE(Calendar::withZone("Europe/Berlinn"));
  EXPECT_FALSE(Calendar::withZone(""));
  EXPECT_FALSE(Calendar::withZone("Etc/Unknown"));
  EXPECT_EQ(zone("Asia/Tokyo").zoneID(), "Asia/Tokyo");
}

// A laptop that travels changes zone while the program runs; "today" must
// follow it from one call to the next.
TEST(Calendar, CurrentFollowsTheHostZoneAsItChanges) {
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;

  const Instant evening = utc("2025-01-31T20:00:00Z");
  const std::pair<const char*, const char*> cases[] = {
      {"Asia/Tokyo", "2025-02-01"},
      {"America/Los_Angeles", "2025-01-31"},
      {":/usr/share/zoneinfo/Asia/Tokyo", "2025-02-01"},
      {"/usr/share/zoneinfo/posix/Pacific/Kiritimati", "2025-02-01"},
      {"UTC", "2025-01-31"},
      {"JST-9", "2025-02-01"},  // POSIX rules
      {"Asia/Tokyo", "2025-02-01"},
  };
  std::optional<Calendar> before;
  for (const auto& [tz, day] : cases) {
    ::setenv("TZ", tz, 1);
    const Calendar calendar = Calendar::current();
    EXPECT_EQ(calendar.dayOf(evening).toString(), day) << tz;
    if (!before) before = calendar;
  }
  // A calendar already taken keeps its zone.
  EXPECT_EQ(before->zoneID(), "Asia/Tokyo");

  // Without TZ, the zone /etc/localtime links to.
  ::unsetenv("TZ");
  std::error_code error;
  const std::string link = std::filesystem::read_symlink("/etc/localtime", error).string();
  const size_t database = link.rfind("zoneinfo/");
  if (!error && database != std::string::npos) {
    EXPECT_EQ(Calendar::current().zoneID(), link.substr(database + 9)) << link;
  }

  if (restore) {
    ::setenv("TZ", restore->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

// Sets TZ for one scope and puts the previous value back.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* value) {
    if (const char* saved = std::getenv("TZ")) saved_ = saved;
    ::setenv("TZ", value, 1);
    ::tzset();
  }
  ~ScopedTZ() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// The local day and time the C library (and so `date`) shows for `instant`
// under the current TZ. localtime(), as `date` uses it: glibc's localtime_r
// misreads a daylight zone without rules ("XST5XDT") that tzset() alone set
// up.
std::string cLibraryLocal(Instant instant) {
  const time_t t = static_cast<time_t>(std::floor(unixFromInstant(instant)));
  const struct tm local = *std::localtime(&t);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// TZ given as POSIX rules rather than a zone name: prompts land on the day
// `date` shows. Every quarter hour of a leap year and the start of each of
// its days are checked against the C library's own reading of the rules.
TEST(Calendar, PosixRulesInTZGiveTheDayTheCLibraryShows) {
  const char* const rules[] = {
      "IST-5:30",
      "<+0530>-5:30",
      "EST+5",
      "GMT+5",  // five hours behind UTC, whatever ICU's "GMT+5" means
      "<-03>3",
      "<+1245>-12:45",
      "UTC0",
      "EST5EDT,M3.2.0,M11.1.0",
      "CET-1CEST,M3.5.0,M10.5.0/3",
      "AEST-10AEDT,M10.1.0,M4.1.0/3",  // summer time across the new year
      "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
      "XST5XDT",                           // no rules: the C library's default ones
      "WET0WEST,J60/1,J300",               // Julian days, the leap day not counted
      "<-01>1<+00>0,10,M10.5.0",           // a day counted from zero
      "IST-1GMT0,M10.5.0,M3.5.0/1",       // Irish: "summer" is the standard time
  };
  const Instant yearStart = utc("2024-01-01T00:00:00Z");
  const Instant yearEnd = utc("2025-01-01T00:00:00Z");
  for (const char* value : rules) {
    ScopedTZ tz(value);
    const Calendar calendar = Calendar::current();
    EXPECT_EQ(calendar.zoneID(), value);
    for (Instant t = yearStart; t < yearEnd; t += 900) {
      ASSERT_EQ(show(calendar.dayOf(t), calendar.localTimeOf(t)), cLibraryLocal(t)) << value << " " << t;
    }
    for (LocalDate day{2024, 1, 2}; day < LocalDate{2024, 12, 31}; day = day.addingDays(1)) {
      const Instant start = calendar.startOfDay(day);
      ASSERT_EQ(cLibraryLocal(start).substr(0, 10), day.toString()) << value;
      ASSERT_EQ(cLibraryLocal(start - 1).substr(0, 10), day.addingDays(-1).toString()) << value;
    }
  }
}

TEST(LocalDate, ParsesOnlyRealDaysInTheExactForm) {
  struct Case {
    const char* text;
    std::optional<LocalDate> date;
  };
  const Case cases[] = {
      {"2025-03-30", LocalDate{2025, 3, 30}},
      {"2024-02-29", LocalDate{2024, 2, 29}},
      {"2000-02-29", LocalDate{2000, 2, 29}},
      {"0000-01-01", LocalDate{0, 1, 1}},
      {"9999-12-31", LocalDate{9999, 12, 31}},
      {"2025-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2025-02-30", std::nullopt},
      {"2025-04-31", std::nullopt},
      {"2025-00-10", std::nullopt},
      {"2025-13-01", std::nullopt},
      {"2025-01-00", std::nullopt},
      {"2025-1-01", std::nullopt},
      {"2025-01-01 ", std::nullopt},
      {" 2025-01-01", std::nullopt},
      {"2025-01-01T00:00:00Z", std::nullopt},
      {"2025/01/01", std::nullopt},
      {"+025-01-01", std::nullopt},
      {"2025-0a-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalDate::parse(c.text), c.date) << c.text;
    if (c.date) {
      EXPECT_EQ(c.date->toString(), c.text);
    }
  }
}

TEST(LocalDate, AddsWholeCalendarDays) {
  struct Case {
    LocalDate from;
    int64_t days;
    LocalDate to;
  };
  const Case cases[] = {
      {{2025, 1, 31}, 1, {2025, 2, 1}},
      {{2024, 2, 28}, 1, {2024, 2, 29}},
      {{2025, 2, 28}, 1, {2025, 3, 1}},
      {{2025, 1, 1}, -1, {2024, 12, 31}},
      {{2025, 3, 1}, -366, {2024, 2, 29}},
      {{2025, 5, 5}, 0, {2025, 5, 5}},
      {{2025, 1, 1}, INT64_MAX, {32767, 12, 31}},
      {{2025, 1, 1}, INT64_MIN, {-32767, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.from.addingDays(c.days), c.to) << c.from.toString() << " + " << c.days;
  }
  EXPECT_LT((LocalDate{2024, 12, 31}), (LocalDate{2025, 1, 1}));
  EXPECT_LT((LocalDate{2025, 1, 31}), (LocalDate{2025, 2, 1}));
}

}  // namespace
}  // namespace tq
