/*
 * Finds the width limit for tables by asking in turn whether standard output is a terminal, what
 * COLUMNS says and what the terminal driver reports.
 */
#include "cli/terminal_width.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tq::cli {

std::optional<size_t> outputWidth() {
  if (::isatty(STDOUT_FILENO) != 1) return std::nullopt;
  if (const char* columns = std::getenv("COLUMNS")) {
    size_t value = 0;
    const char* end = columns + std::strlen(columns);
    // The whole value must be digits: "120x" or an empty string falls through to the terminal's
    // own answer.
    auto [stop, error] = std::from_chars(columns, end, value);
    if (error == std::errc() && stop == end && value > 0) return value;
  }
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;  // a terminal that does not say: the classic width
}

}  // namespace tq::cli
