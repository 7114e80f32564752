// Instants: seconds since 2001-01-01 00:00:00 UTC held as a double, exactly as
// the ledger and the JSON forms write them.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string_view>

namespace tq {

using Instant = double;

// An optional instant in one word, for records kept by the million: none is
// a NaN, which no instant read from a log or a ledger can be (assigning one
// gives none). Reads like std::optional<Instant>.
class OptionalInstant {
 public:
  OptionalInstant() = default;
  OptionalInstant(std::nullopt_t) {}
  OptionalInstant(Instant instant) : value_(instant) {}
  OptionalInstant(std::optional<Instant> instant) : value_(instant ? *instant : kNone) {}

  bool has_value() const { return !std::isnan(value_); }
  explicit operator bool() const { return has_value(); }
  Instant operator*() const { return value_; }  // only with a value
  void reset() { value_ = kNone; }

  friend bool operator==(OptionalInstant a, OptionalInstant b) {
    return a.has_value() ? a.value_ == b.value_ : !b.has_value();
  }
  friend bool operator==(OptionalInstant a, Instant b) { return a.value_ == b; }
  friend std::ostream& operator<<(std::ostream& out, OptionalInstant instant) {
    return instant ? out << *instant : out << "(none)";
  }

 private:
  static constexpr Instant kNone = std::numeric_limits<Instant>::quiet_NaN();
  Instant value_ = kNone;
};

// Seconds between 1970-01-01 and 2001-01-01.
inline constexpr double kUnixToReference = 978307200.0;

inline Instant instantFromUnix(double unixSeconds) { return unixSeconds - kUnixToReference; }
inline double unixFromInstant(Instant instant) { return instant + kUnixToReference; }

// The system clock's present instant. Code that tests need to hold still
// takes a clock as an argument instead and passes this by default.
Instant currentInstant();

// Parses an internet date-time with a zone: "2025-01-31T12:34:56Z",
// "2025-01-31T12:34:56.789Z", "2025-01-31T12:34:56.5+02:00". The fraction,
// when present, has 1 to 9 digits. No zone, a space for "T", an offset
// without colon or out-of-range fields give none.
std::optional<Instant> parseIso8601(std::string_view text);

}  // namespace tq
