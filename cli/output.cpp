/*
 * Writes error lines and turns the state of standard output into an exit status.
 */
#include "cli/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tq::cli {

void printError(const std::string& message) { std::fprintf(stderr, "tallyquill: error: %s\n", message.c_str()); }

int finishOutput() {
  const int flushError = std::fflush(stdout) == 0 ? 0 : errno;
  // Also catches a write that failed before this flush; the message then gives no reason.
  if (!std::ferror(stdout)) return 0;
  std::string message = "cannot write to standard output";
  if (flushError) message += std::string(": ") + std::strerror(flushError);
  printError(message);
  return 1;
}

}  // namespace tq::cli
