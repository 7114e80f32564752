// Days given on the command line.
#pragma once

#include <optional>
#include <string>

#include "core/support/calendar.h"

namespace tq::cli {

// Parses "YYYY-MM-DD"; prints an error naming `what` when it is not a real day.
std::optional<LocalDate> parseDay(const std::string& text, const std::string& what);

}  // namespace tq::cli
