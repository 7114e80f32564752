// A child process started with posix_spawn (no fork of a large parent), its
// standard output on a pipe, standard input and error on /dev/null. The
// object owns the process: destroying it closes the pipe, kills the child if
// it still runs and reaps it, so no child ever outlives its owner and no
// descriptor leaks into other children (every descriptor is close-on-exec).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/support/result.h"

namespace tq {

class ChildProcess {
 public:
  // Starts `program` (a path, not searched in PATH) with `args` (argv[1..])
  // and the current environment. Fails with the spawn's errno.
  static Expected<ChildProcess> spawn(const std::string& program, const std::vector<std::string>& args);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Read end of the child's standard output; -1 after closeOutput().
  int outputFd() const { return outputFd_; }
  void closeOutput();

  // Closes the output, waits for the child and returns its exit status
  // (128 + signal number when it was killed by a signal).
  int wait();

  pid_t pid() const { return pid_; }

 private:
  ChildProcess(pid_t pid, int outputFd) : pid_(pid), outputFd_(outputFd) {}
  void terminate();

  pid_t pid_ = -1;
  int outputFd_ = -1;
};

}  // namespace tq
