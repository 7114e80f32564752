// Whether a process that is not the caller's child has ended, for tests that
// check what a child left behind. Such a process is reaped by whoever adopts
// it (init, or a subreaper), which may take its time or never do it, so a
// zombie counts as ended.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

namespace tq::testing_processes {

// Waits up to about two seconds: a signal that ends a process is delivered
// after kill() returns.
inline bool processEnded(pid_t pid) {
  for (int tries = 0; tries < 200; ++tries) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (command) state ...": the command may itself hold parentheses.
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    const struct timespec step = {0, 10 * 1000 * 1000};
    ::nanosleep(&step, nullptr);
  }
  return false;
}

}  // namespace tq::testing_processes
