// A child process started with posix_spawn (no fork of a large parent), its
// standard output on a pipe, standard error on /dev/null and standard input
// on /dev/null unless SpawnOptions ask for a pipe. The object owns the
// process: destroying it closes the pipes, kills the child if it still runs
// and reaps it, so no child ever outlives its owner and no descriptor leaks
// into other children (every descriptor is close-on-exec). One thread at a
// time may use an object; different objects may be used on different threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/result.h"

namespace tq {

struct SpawnOptions {
  // Standard input on a pipe whose write end inputFd() returns.
  bool inputPipe = false;
  // The child's working folder; empty keeps the parent's. A folder that
  // cannot be entered makes the spawn fail.
  std::string workingDirectory;
  // The complete environment as "NAME=value" entries; none passes the
  // parent's own.
  std::optional<std::vector<std::string>> environment;
  // The child leads a process group of its own, and stop() and destruction
  // end the whole group: what a wrapper script started goes with it, even
  // when the script itself has already exited.
  bool ownProcessGroup = false;
};

class ChildProcess {
 public:
  // Starts `program` (a path, not searched in PATH) with `args` (argv[1..])
  // and the current environment. Fails with the spawn's errno.
  static Expected<ChildProcess> spawn(const std::string& program, const std::vector<std::string>& args);
  static Expected<ChildProcess> spawn(const std::string& program, const std::vector<std::string>& args,
                                      const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Read end of the child's standard output; -1 after closeOutput().
  int outputFd() const { return outputFd_; }
  void closeOutput();

  // Write end of the child's standard input; -1 without an input pipe and
  // after closeInput(), which gives the child end of input.
  int inputFd() const { return inputFd_; }
  void closeInput();

  // Writes all of `data` to the input pipe, blocking while the pipe is full.
  // False when there is no input pipe or the child closed its end. Never
  // raises SIGPIPE: the signal is blocked for the calling thread during the
  // write and a SIGPIPE the write caused is discarded, so callers need no
  // process-wide signal setting.
  bool writeInput(std::string_view data);

  // Closes the output, waits for the child and returns its exit status
  // (128 + signal number when it was killed by a signal). Only the child is
  // waited for, not the rest of its group.
  int wait();

  // Ends the child if it still runs (with ownProcessGroup, its whole group):
  // closes both pipes, sends SIGTERM, waits up to `grace` for the child to
  // exit, then sends SIGKILL. Always reaps the child.
  void stop(std::chrono::milliseconds grace);

  pid_t pid() const { return pid_; }

 private:
  ChildProcess(pid_t pid, int outputFd, int inputFd, bool group)
      : pid_(pid), outputFd_(outputFd), inputFd_(inputFd), group_(group) {}
  void terminate();
  bool hasExited() const;
  void signal(int number) const;

  pid_t pid_ = -1;
  int outputFd_ = -1;
  int inputFd_ = -1;
  bool group_ = false;
};

}  // namespace tq
