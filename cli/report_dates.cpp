/*
 * Does the date work of the reports: weekdays and week starts, month names, parsing of days typed
 * by the user, and times with their UTC offset. Weekdays are numbered from Sunday as 0 to Saturday
 * as 6 throughout, and week starts rely on that. Plain dates are turned into day counts for
 * arithmetic, while anything that depends on a time zone goes through the calendar.
 */
#include "cli/report_dates.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "cli/output.h"
#include "core/support/text.h"

namespace tq::cli {

namespace {

std::chrono::sys_days daysOf(LocalDate day) {
  using namespace std::chrono;
  return sys_days{year_month_day{year{day.year}, month{static_cast<unsigned>(day.month)},
                                 std::chrono::day{static_cast<unsigned>(day.day)}}};
}

}  // namespace

Weekday weekdayOf(LocalDate day) { return static_cast<Weekday>(std::chrono::weekday{daysOf(day)}.c_encoding()); }

// Steps back 0 to 6 days; the 7 keeps the difference from going negative. With weeks from Monday
// (1), a Wednesday gives (3 - 1 + 7) % 7 = 2 and a Sunday (0 - 1 + 7) % 7 = 6.
LocalDate weekStart(LocalDate day, Weekday first) { return day.addingDays(-((weekdayOf(day) - first + 7) % 7)); }

std::string monthText(LocalDate day) { return fmt::format("{:04}-{:02}", day.year, day.month); }

// Takes the full English name or exactly its first three letters, in either case: "Tue" gives 2,
// "tues" nothing.
std::optional<Weekday> parseWeekday(std::string_view text) {
  static const char* const kNames[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  const std::string word = text::lowercase(text);
  for (Weekday d = 0; d < 7; ++d) {
    const std::string_view name = kNames[d];
    if (word == name || (word.size() == 3 && name.starts_with(word))) return d;
  }
  return std::nullopt;
}

// The first variable that is set and not empty decides: "de_DE.UTF-8" is cut to "de_DE", while "C"
// or "POSIX" ends the search and keeps ICU's default. Falls back to Sunday if ICU fails.
Weekday localeFirstWeekday() {
  icu::Locale locale = icu::Locale::getDefault();
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string id(value);
    id = id.substr(0, id.find_first_of(".@"));
    if (id != "C" && id != "POSIX") locale = icu::Locale(id.c_str());
    break;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(locale, status));
  if (U_FAILURE(status) || !calendar) return 0;
  const UCalendarDaysOfWeek first = calendar->getFirstDayOfWeek(status);
  // ICU counts Sunday as 1, so the shift makes it 0.
  return U_FAILURE(status) ? 0 : static_cast<Weekday>(first - UCAL_SUNDAY);
}

std::optional<LocalDate> parseRangeDay(const std::string& text, const std::string& what) {
  std::optional<LocalDate> day;
  if (text.size() == 8 && text.find_first_not_of("0123456789") == std::string::npos) {
    day = LocalDate::parse(text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2));
  } else {
    day = LocalDate::parse(text);
  }
  if (!day) printError("invalid " + what + " \"" + text + "\": expected a date as YYYY-MM-DD or YYYYMMDD");
  return day;
}

std::string isoDateTime(Instant instant, const Calendar& calendar) {
  const LocalDate day = calendar.dayOf(instant);
  const LocalTime time = calendar.localTimeOf(instant);
  // The wall-clock time is counted as if it were UTC, so its distance from the real UTC second is
  // the zone's offset. 14:00 local at 12:30 UTC gives 5400 seconds, hence 90 minutes and "+01:30".
  const int64_t local = int64_t{daysOf(day).time_since_epoch().count()} * 86400 + time.hour * 3600 +
                        time.minute * 60 + time.second;
  // Floor rather than a plain cast, so that fractions before 1970 also go to the earlier second:
  // -0.5 becomes -1.
  const int64_t utc = static_cast<int64_t>(std::floor(unixFromInstant(instant)));
  // Offsets are whole minutes since the 1970s; older local mean times are rounded.
  const int64_t minutes = (local - utc + (local >= utc ? 30 : -30)) / 60;
  std::string text = fmt::format("{}T{:02}:{:02}:{:02}", day.toString(), time.hour, time.minute, time.second);
  if (minutes == 0) return text + "Z";
  const int64_t magnitude = minutes < 0 ? -minutes : minutes;
  return text + fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

// Asks the calendar only when the instant falls outside the day found last, which suits receipts
// sorted by date. The end is the next day's start, not 24 hours on, since clock changes make some
// days shorter or longer.
LocalDate DayFinder::dayOf(Instant instant) {
  if (instant >= from_ && instant < to_) return day_;
  day_ = calendar_.dayOf(instant);
  from_ = calendar_.startOfDay(day_);
  to_ = calendar_.startOfDay(day_.addingDays(1));
  return day_;
}

}  // namespace tq::cli
