// Instants: seconds since 2001-01-01 00:00:00 UTC held as a double, exactly as
// the ledger and the JSON forms write them.
#pragma once

#include <optional>
#include <string_view>

namespace tq {

using Instant = double;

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
