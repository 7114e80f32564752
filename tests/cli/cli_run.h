// Runs the built tallyquill program the way a user's shell would: in a
// given environment (nothing inherited), standard input from /dev/null (or a file),
// standard output on a pipe and standard error on a pipe or on a
// pseudo-terminal. Collects both streams whole and waits for the exit.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tq::cli_test {

struct CliRun {
  std::string out;
  std::string err;
  int status = -1;  // exit status; 128 + signal number when killed; -1 when it never ran
};

enum class ErrorStream {
  pipe,      // as in `tallyquill ... 2>file`
  terminal,  // a raw pseudo-terminal, so the bytes arrive as written
};

struct RunOptions {
  ErrorStream errorStream = ErrorStream::pipe;
  std::optional<std::string> outputFile;  // standard output goes here instead of the pipe
  unsigned short terminalColumns = 80;    // the pseudo-terminal's width
  std::optional<std::string> inputFile = std::nullopt;  // standard input comes from here instead of /dev/null
};

// Runs `program` (a path) with `args`. The child is killed after 300 s so a
// hang fails the test instead of stalling it.
CliRun runProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& environment, const RunOptions& options = {});

// The built tallyquill (TQ_TALLYQUILL_PATH).
inline CliRun runTallyquill(const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& environment, const RunOptions& options = {}) {
  return runProgram(TQ_TALLYQUILL_PATH, args, environment, options);
}

// This process's environment, for helpers that need PATH and the like.
std::map<std::string, std::string> inheritedEnvironment();

}  // namespace tq::cli_test
