#include "core/support/calendar.h"

#include <unicode/basictz.h>
#include <unicode/simpletz.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

namespace tq {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

constexpr int64_t toDays(const LocalDate& date) {
  using namespace std::chrono;
  const year_month_day ymd{year{date.year}, month{static_cast<unsigned>(date.month)},
                           day{static_cast<unsigned>(date.day)}};
  return sys_days{ymd}.time_since_epoch().count();
}

// Days since 1970-01-01 of 2001-01-01, where instants count from.
constexpr int64_t kReferenceDays = toDays(LocalDate{});
constexpr int64_t kMinDays = toDays(LocalDate{-32767, 1, 1});
constexpr int64_t kMaxDays = toDays(LocalDate{32767, 12, 31});

// Keeps a day inside the range whose dates chrono (and LocalDate) can hold.
// A zone offset moves a day by at most one, hence the margin.
constexpr double kMinInstant = static_cast<double>((kMinDays + 1 - kReferenceDays) * kSecondsPerDay);
constexpr double kMaxInstant = static_cast<double>((kMaxDays - 1 - kReferenceDays) * kSecondsPerDay);

LocalDate fromDays(int64_t days) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  return LocalDate{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                   static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Whole seconds of the instant, kept where day arithmetic stays defined.
// Transitions fall on whole seconds, so the fraction never changes a day.
int64_t wholeSeconds(Instant instant) {
  if (std::isnan(instant) || instant < kMinInstant) return static_cast<int64_t>(kMinInstant);
  if (instant > kMaxInstant) return static_cast<int64_t>(kMaxInstant);
  return static_cast<int64_t>(std::floor(instant));
}

UDate icuMillis(int64_t seconds) { return (static_cast<double>(seconds) + kUnixToReference) * 1000.0; }

// Local wall-clock seconds since 2001-01-01 00:00 local.
int64_t localSeconds(const icu::TimeZone& zone, int64_t seconds) {
  int32_t raw = 0;
  int32_t dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  zone.getOffset(icuMillis(seconds), false, raw, dst, status);
  if (U_FAILURE(status)) return seconds;
  return seconds + floorDiv(int64_t{raw} + dst, 1000);
}

}  // namespace

std::optional<LocalDate> LocalDate::from(int year, int month, int day) {
  if (year < -32767 || year > 32767 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;
  return LocalDate{year, month, day};
}

std::optional<LocalDate> LocalDate::parse(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](size_t from, size_t width, int& out) {
    out = 0;
    for (size_t i = from; i < from + width; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int year, month, day;
  if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day)) return std::nullopt;
  return from(year, month, day);
}

std::string LocalDate::toString() const { return fmt::format("{:04}-{:02}-{:02}", year, month, day); }

LocalDate LocalDate::addingDays(int64_t days) const {
  const int64_t start = toDays(*this);
  if (days > kMaxDays - start) return fromDays(kMaxDays);
  if (days < kMinDays - start) return fromDays(kMinDays);
  return fromDays(start + days);
}

namespace {

// What decides the host's zone: TZ when it is set, else the link
// /etc/localtime (and, should it be a copy, the file behind it).
struct HostZoneStamp {
  std::optional<std::string> tz;
  std::string link;
  ino_t inode = 0;
  int64_t modified = 0;

  static HostZoneStamp now() {
    HostZoneStamp stamp;
    if (const char* tz = std::getenv("TZ")) {
      stamp.tz = tz;
      return stamp;
    }
    char target[PATH_MAX];
    const ssize_t n = ::readlink(kLocaltime, target, sizeof target);
    if (n > 0) stamp.link.assign(target, static_cast<size_t>(n));
    struct stat st {};
    if (::stat(kLocaltime, &st) == 0) {
      stamp.inode = st.st_ino;
      stamp.modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    }
    return stamp;
  }

  bool operator==(const HostZoneStamp&) const = default;

  static constexpr const char* kLocaltime = "/etc/localtime";
};

// The zone a path into the zone database names ("/usr/share/zoneinfo/Asia/Tokyo",
// "../usr/share/zoneinfo/posix/Asia/Tokyo"), or the text itself.
std::string_view zoneIDOfPath(std::string_view path) {
  constexpr std::string_view kDatabase = "zoneinfo/";
  if (const size_t at = path.rfind(kDatabase); at != std::string_view::npos) path.remove_prefix(at + kDatabase.size());
  for (std::string_view variant : {"posix/", "right/"}) {
    if (path.starts_with(variant)) path.remove_prefix(variant.size());
  }
  return path;
}

// A POSIX TZ value such as "IST-5:30", "<+0530>-5:30" or
// "EST5EDT,M3.2.0,M11.1.0", read the way the C library reads it: a standard
// name and offset, then optionally a daylight name, its offset (one hour
// ahead when absent) and the change rules (the US rules when absent). Offsets
// count west of Greenwich, so EST+5 is five hours behind UTC. None for text
// that is not such a value and for rules ICU cannot hold: days counted from
// zero that can fall after February 28, and change times outside 0 to 24
// hours.
class PosixZoneReader {
 public:
  explicit PosixZoneReader(std::string_view text) : text_(text) {}

  std::unique_ptr<icu::TimeZone> read() {
    if (!name()) return nullptr;
    std::optional<int32_t> standard = time();
    if (!standard) return nullptr;
    const icu::UnicodeString id =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text_.data(), static_cast<int32_t>(text_.size())));
    const int32_t raw = -*standard * 1000;
    if (atEnd()) return std::make_unique<icu::SimpleTimeZone>(raw, id);

    if (!name()) return nullptr;
    int32_t daylight = *standard - 3600;
    if (!atEnd() && peek() != ',') {
      std::optional<int32_t> given = time();
      if (!given) return nullptr;
      daylight = *given;
    }
    Rule start{3, 2, 1, 7200};  // second Sunday in March, 02:00
    Rule end{11, 1, 1, 7200};   // first Sunday in November, 02:00
    if (!atEnd()) {
      if (!take(',') || !rule(start) || !take(',') || !rule(end) || !atEnd()) return nullptr;
    }
    const int32_t savings = (*standard - daylight) * 1000;
    if (savings == 0) return std::make_unique<icu::SimpleTimeZone>(raw, id);
    // Each change time is on the clock in force before it, which is what
    // ICU calls wall time.
    UErrorCode status = U_ZERO_ERROR;
    auto zone = std::make_unique<icu::SimpleTimeZone>(
        raw, id, start.month - 1, start.week, start.weekday, start.seconds * 1000, icu::SimpleTimeZone::WALL_TIME,
        end.month - 1, end.week, end.weekday, end.seconds * 1000, icu::SimpleTimeZone::WALL_TIME, savings, status);
    if (U_FAILURE(status)) return nullptr;
    return zone;
  }

 private:
  // A change day in ICU's terms: with a weekday (1 = Sunday), the week-th
  // such day of the month (-1: the last); without one (0), day `week` of the
  // month.
  struct Rule {
    int month;  // 1...12
    int week;
    int weekday;
    int32_t seconds;  // on the clock in force before the change
  };

  bool atEnd() const { return at_ == text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[at_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

  std::optional<int> number(int most) {
    if (!isDigit(peek())) return std::nullopt;
    int value = 0;
    while (isDigit(peek())) {
      value = value * 10 + (text_[at_++] - '0');
      if (value > most) return std::nullopt;
    }
    return value;
  }

  // Three or more letters, or "<...>" around three or more letters, digits,
  // "+" and "-".
  bool name() {
    const size_t from = at_;
    if (take('<')) {
      while (isLetter(peek()) || isDigit(peek()) || peek() == '+' || peek() == '-') ++at_;
      return at_ - from - 1 >= 3 && take('>');
    }
    while (isLetter(peek())) ++at_;
    return at_ - from >= 3;
  }

  // [+-]hh[:mm[:ss]] in seconds, hours up to 24.
  std::optional<int32_t> time() {
    const bool negative = take('-');
    if (!negative) take('+');
    std::optional<int> hours = number(24);
    if (!hours) return std::nullopt;
    int32_t seconds = *hours * 3600;
    for (int32_t unit : {60, 1}) {
      if (!take(':')) break;
      std::optional<int> part = number(59);
      if (!part) return std::nullopt;
      seconds += *part * unit;
    }
    return negative ? -seconds : seconds;
  }

  bool rule(Rule& rule) {
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (take('M')) {
      std::optional<int> month = number(12);
      if (!month || *month < 1 || !take('.')) return false;
      std::optional<int> week = number(5);
      if (!week || *week < 1 || !take('.')) return false;
      std::optional<int> weekday = number(6);
      if (!weekday) return false;
      rule = Rule{*month, *week == 5 ? -1 : *week, *weekday + 1, 7200};
    } else {
      // Jn counts 1...365 and never February 29; n counts from 0 and does,
      // so from March on its date moves with leap years, which ICU's rules
      // cannot say.
      const bool julian = take('J');
      std::optional<int> day = number(365);
      if (!day || (julian && *day < 1) || (!julian && *day > 58)) return false;
      int remaining = julian ? *day : *day + 1;
      int month = 0;
      while (remaining > kMonthDays[month]) remaining -= kMonthDays[month++];
      rule = Rule{month + 1, remaining, 0, 7200};
    }
    if (take('/')) {
      std::optional<int32_t> seconds = time();
      if (!seconds || *seconds < 0 || *seconds > 24 * 3600) return false;
      rule.seconds = *seconds;
    }
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
};

std::optional<std::string> firstLineOf(const char* file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return line;
}

}  // namespace

Calendar Calendar::current() {
  // ICU fixes its default zone, and its own reading of /etc/localtime, at
  // first use; a laptop that travels changes zone while the program runs.
  // Finding the zone costs a zone-database lookup, so it is kept until what
  // decides it changes.
  static std::mutex mutex;
  static std::optional<HostZoneStamp> stamp;
  static std::shared_ptr<const icu::TimeZone> zone;

  HostZoneStamp now = HostZoneStamp::now();
  std::lock_guard<std::mutex> lock(mutex);
  if (zone && stamp == now) return Calendar(zone);

  std::optional<Calendar> found;
  if (now.tz) {
    std::string_view value = *now.tz;
    if (value.starts_with(':')) value.remove_prefix(1);
    // Like the C library: a zone of the database by that name, else POSIX
    // rules ("IST-5:30"). ICU's own offset IDs are not taken here: as a TZ
    // value "GMT+5" is POSIX rules, five hours behind UTC, not ahead.
    const std::string_view id = zoneIDOfPath(value);
    const icu::UnicodeString unicodeID =
        icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())));
    icu::UnicodeString canonical;
    UBool system = false;
    UErrorCode status = U_ZERO_ERROR;
    icu::TimeZone::getCanonicalID(unicodeID, canonical, system, status);
    if (U_SUCCESS(status) && system) found = withZone(id);
    if (!found) {
      if (std::unique_ptr<icu::TimeZone> rules = PosixZoneReader(value).read()) found = Calendar(std::move(rules));
    }
  } else {
    if (!now.link.empty()) found = withZone(zoneIDOfPath(now.link));
    if (!found) {
      if (std::optional<std::string> named = firstLineOf("/etc/timezone")) found = withZone(*named);
    }
  }
  // Whatever the lookups above do not know: ICU's own detection, which reads
  // TZ afresh.
  zone = found ? found->zone_ : std::shared_ptr<const icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
  stamp = std::move(now);
  return Calendar(zone);
}

std::optional<Calendar> Calendar::withZone(std::string_view zoneID) {
  const icu::UnicodeString id =
      icu::UnicodeString::fromUTF8(icu::StringPiece(zoneID.data(), static_cast<int32_t>(zoneID.size())));
  std::shared_ptr<const icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
  // ICU answers an unknown identifier with its "Etc/Unknown" zone (plain
  // UTC); a typo must not silently turn into UTC.
  icu::UnicodeString unknown;
  icu::TimeZone::getUnknown().getID(unknown);
  icu::UnicodeString got;
  if (!zone || zone->getID(got) == unknown) return std::nullopt;
  return Calendar(std::move(zone));
}

std::string Calendar::zoneID() const {
  icu::UnicodeString id;
  zone_->getID(id);
  std::string out;
  id.toUTF8String(out);
  return out;
}

LocalDate Calendar::dayOf(Instant instant) const {
  return fromDays(kReferenceDays + floorDiv(localSeconds(*zone_, wholeSeconds(instant)), kSecondsPerDay));
}

bool Calendar::isOn(Instant instant, LocalDate day) const {
  // Offsets stay well under a day, so the local day is the UTC day or one of
  // its neighbours; the margin of two leaves room for any zone ICU accepts.
  const int64_t utcDay = kReferenceDays + floorDiv(wholeSeconds(instant), kSecondsPerDay);
  const int64_t wanted = toDays(day);
  if (utcDay < wanted - 2 || utcDay > wanted + 2) return false;
  return dayOf(instant) == day;
}

LocalTime Calendar::localTimeOf(Instant instant) const {
  const int64_t local = localSeconds(*zone_, wholeSeconds(instant));
  const int64_t ofDay = local - floorDiv(local, kSecondsPerDay) * kSecondsPerDay;
  return LocalTime{static_cast<int>(ofDay / 3600), static_cast<int>(ofDay / 60 % 60),
                   static_cast<int>(ofDay % 60)};
}

Instant Calendar::instantOfLocal(int64_t local) const {
  int32_t raw = 0;
  int32_t dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  // The offset in force before a change serves both cases: in a skipped
  // stretch it moves the reading past the change, and of a doubled stretch it
  // picks the first pass.
  if (const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(zone_.get())) {
    basic->getOffsetFromLocal(icuMillis(local), UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, raw, dst, status);
  } else {
    zone_->getOffset(icuMillis(local), true, raw, dst, status);
  }
  if (U_FAILURE(status)) return static_cast<Instant>(local);
  return static_cast<Instant>(local - floorDiv(int64_t{raw} + dst, 1000));
}

Instant Calendar::startOfDay(LocalDate day) const {
  return instantOfLocal((toDays(day) - kReferenceDays) * kSecondsPerDay);
}

std::optional<Instant> Calendar::date(int year, int month, int day, int hour, int minute, int second) const {
  const std::optional<LocalDate> valid = LocalDate::from(year, month, day);
  if (!valid || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  return instantOfLocal((toDays(*valid) - kReferenceDays) * kSecondsPerDay + hour * 3600 + minute * 60 + second);
}

}  // namespace tq
