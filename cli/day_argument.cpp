/*
 * Parses a day argument and reports a bad one itself, so callers need only stop.
 */
#include "cli/day_argument.h"

#include "cli/output.h"

namespace tq::cli {

std::optional<LocalDate> parseDay(const std::string& text, const std::string& what) {
  auto day = LocalDate::parse(text);
  if (!day) printError("invalid " + what + " \"" + text + "\": expected a date as YYYY-MM-DD");
  return day;
}

}  // namespace tq::cli
