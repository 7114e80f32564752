// Dates as the reports use them: the days given on the command line, the
// week and month a day belongs to, the locale's first day of the week, and
// instants as ISO 8601 texts in a report's zone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/support/calendar.h"
#include "core/support/instant.h"

namespace tq::cli {

// 0 = Sunday ... 6 = Saturday.
using Weekday = int;

Weekday weekdayOf(LocalDate day);
// The first day of the week (starting on `first`) that holds `day`.
LocalDate weekStart(LocalDate day, Weekday first);
// "2025-12": the ISO 8601 text of the day's month.
std::string monthText(LocalDate day);

// "monday" ... "sunday", or their first three letters, in any case.
std::optional<Weekday> parseWeekday(std::string_view text);
// The first day of the week where the user's locale for dates says (LC_ALL,
// LC_TIME, LANG, as the C library looks); the process's ICU locale when
// those name none or the C locale. ICU's week data decide, so the locale
// need not be installed for the C library.
Weekday localeFirstWeekday();

// "YYYY-MM-DD" or "YYYYMMDD"; prints an error naming `what` otherwise.
std::optional<LocalDate> parseRangeDay(const std::string& text, const std::string& what);

// "2025-12-13T15:42:05+01:00" (or "…Z" at UTC): the local time in
// `calendar` with its offset, seconds truncated.
std::string isoDateTime(Instant instant, const Calendar& calendar);

// Calendar::dayOf for instants that come in runs of the same day (receipts
// sorted by date): the day's bounds are kept, so most answers ask no zone.
class DayFinder {
 public:
  explicit DayFinder(const Calendar& calendar) : calendar_(calendar) {}
  LocalDate dayOf(Instant instant);

 private:
  const Calendar& calendar_;
  LocalDate day_;
  Instant from_ = 1, to_ = 0;  // empty until the first call
};

}  // namespace tq::cli
