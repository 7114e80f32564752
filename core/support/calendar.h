// Calendar days and wall-clock times in a time zone. A Calendar maps absolute
// instants to local dates and back, following every offset change of its
// zone, so a day can last 23 or 25 hours. Days are Gregorian whatever the
// user's display calendar: a day is the same stretch of time in any of them.
// Copies share one immutable ICU zone; every call is const and may run on any
// thread.
#pragma once

#include <unicode/uversion.h>

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/support/instant.h"

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace tq {

// A day of the proleptic Gregorian calendar, without a zone. Ordered by
// year, then month, then day. Years stay within -32767...32767; arithmetic
// that would leave that range stops at its ends.
struct LocalDate {
  int year = 2001;
  int month = 1;  // 1...12
  int day = 1;    // 1...31

  // None unless the three fields name a real day (no 2025-02-29, no month 13).
  static std::optional<LocalDate> from(int year, int month, int day);

  // Reads exactly "YYYY-MM-DD" (four, two and two ASCII digits). None for any
  // other shape and for days that do not exist, such as "2025-02-30".
  static std::optional<LocalDate> parse(std::string_view text);

  // "YYYY-MM-DD"; years outside 0...9999 get a sign or more digits.
  std::string toString() const;

  // Whole calendar days later (or earlier for negative `days`), regardless
  // of how many hours those days last in any zone.
  // REQUIRES (here and wherever a Calendar takes a LocalDate): a real day,
  // as from(), parse(), Calendar::dayOf() and addingDays() make them.
  LocalDate addingDays(int64_t days) const;

  friend auto operator<=>(const LocalDate&, const LocalDate&) = default;
};

// A wall-clock time of day, seconds truncated.
struct LocalTime {
  int hour = 0;    // 0...23
  int minute = 0;  // 0...59
  int second = 0;  // 0...59

  friend auto operator<=>(const LocalTime&, const LocalTime&) = default;
};

class Calendar {
 public:
  // The host's zone as it is now: TZ when set (a zone name, a path into the
  // zone database, or POSIX rules such as "IST-5:30" or
  // "EST5EDT,M3.2.0,M11.1.0", read as the C library reads them), else the
  // zone /etc/localtime links to (else the one /etc/timezone names). A change
  // of either is seen by the next call; while neither changes, calls cost a
  // few system calls.
  static Calendar current();

  // A zone by its IANA identifier ("Europe/Berlin") or a custom offset
  // ("GMT+05:30"). None for identifiers ICU does not know.
  static std::optional<Calendar> withZone(std::string_view zoneID);

  // The zone's identifier, as ICU spells it; for POSIX rules, their text.
  std::string zoneID() const;

  // The local day and time at `instant`. Instants beyond the supported years
  // are taken as the nearest supported one; NaN as the earliest.
  LocalDate dayOf(Instant instant) const;
  LocalTime localTimeOf(Instant instant) const;

  bool isSameDay(Instant a, Instant b) const { return dayOf(a) == dayOf(b); }

  // dayOf(instant) == day, but instants days away from `day` are answered
  // without asking the zone: the cheap test for picking one day out of a
  // long history.
  bool isOn(Instant instant, LocalDate day) const;

  // The first instant of `day`: local midnight, or the end of the offset
  // change when the clocks skip midnight. The day lasts until
  // startOfDay(day.addingDays(1)).
  Instant startOfDay(LocalDate day) const;

  // The instant at which local clocks show the given date and time. A time
  // the clocks skip (02:30 when they jump from 02:00 to 03:00) counts as if
  // the change had not happened yet, so it lands that much later (03:30); a
  // time they show twice gives the first occurrence. None for invalid fields.
  std::optional<Instant> date(int year, int month, int day, int hour = 0, int minute = 0,
                              int second = 0) const;

 private:
  explicit Calendar(std::shared_ptr<const icu::TimeZone> zone) : zone_(std::move(zone)) {}

  // The instant of a wall-clock reading given as seconds since 2001-01-01
  // 00:00 local.
  Instant instantOfLocal(int64_t localSeconds) const;

  std::shared_ptr<const icu::TimeZone> zone_;
};

}  // namespace tq
