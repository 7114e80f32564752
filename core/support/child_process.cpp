#include "core/support/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tq {

namespace {

int exitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

pid_t waitForChild(pid_t pid, int* status) {
  for (;;) {
    pid_t r = ::waitpid(pid, status, 0);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

Expected<ChildProcess> ChildProcess::spawn(const std::string& program, const std::vector<std::string>& args) {
  return spawn(program, args, SpawnOptions{});
}

Expected<ChildProcess> ChildProcess::spawn(const std::string& program, const std::vector<std::string>& args,
                                           const SpawnOptions& options) {
  int outputFds[2];
  if (::pipe2(outputFds, O_CLOEXEC) != 0) {
    int err = errno;
    return Error::posix(err, std::string("cannot create a pipe: ") + std::strerror(err));
  }
  int inputFds[2] = {-1, -1};
  if (options.inputPipe && ::pipe2(inputFds, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(outputFds[0]);
    ::close(outputFds[1]);
    return Error::posix(err, std::string("cannot create a pipe: ") + std::strerror(err));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the child's copy only.
  if (options.inputPipe) {
    posix_spawn_file_actions_adddup2(&actions, inputFds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, outputFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A folder that cannot be entered fails the spawn like a missing program.
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  if (options.environment) {
    for (const std::string& entry : *options.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.ownProcessGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);  // a group named after the child
  }

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(),
                         options.environment ? envp.data() : environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outputFds[1]);
  if (inputFds[0] >= 0) ::close(inputFds[0]);
  if (rc != 0) {
    ::close(outputFds[0]);
    if (inputFds[1] >= 0) ::close(inputFds[1]);
    return Error::posix(rc, "cannot start " + program + ": " + std::strerror(rc));
  }
  return ChildProcess(pid, outputFds[0], inputFds[1], options.ownProcessGroup);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), outputFd_(other.outputFd_), inputFd_(other.inputFd_), group_(other.group_) {
  other.pid_ = -1;
  other.outputFd_ = -1;
  other.inputFd_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    terminate();
    pid_ = other.pid_;
    outputFd_ = other.outputFd_;
    inputFd_ = other.inputFd_;
    group_ = other.group_;
    other.pid_ = -1;
    other.outputFd_ = -1;
    other.inputFd_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { terminate(); }

void ChildProcess::closeOutput() {
  if (outputFd_ >= 0) {
    ::close(outputFd_);
    outputFd_ = -1;
  }
}

void ChildProcess::closeInput() {
  if (inputFd_ >= 0) {
    ::close(inputFd_);
    inputFd_ = -1;
  }
}

bool ChildProcess::writeInput(std::string_view data) {
  if (inputFd_ < 0) return false;
  // A write to a pipe whose reader is gone raises SIGPIPE in the writing
  // thread. Blocking it here keeps the write an ordinary failure without
  // changing the signal's disposition for the whole process.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t oldMask;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &oldMask);
  sigset_t pending;
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;

  bool written = true;
  bool broken = false;
  while (!data.empty()) {
    ssize_t n = ::write(inputFd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      broken = errno == EPIPE;
      written = false;
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // Discard the SIGPIPE this write raised, and only that one: a signal that
  // was pending before belongs to someone else.
  if (broken && !pendingBefore) {
    const struct timespec noWait = {0, 0};
    while (::sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  return written;
}

int ChildProcess::wait() {
  closeInput();
  closeOutput();
  if (pid_ < 0) return 255;
  int status = 0;
  pid_t r = waitForChild(pid_, &status);
  pid_ = -1;
  return r < 0 ? 255 : exitStatus(status);
}

// Implementation note: the child is reaped only at the very end. Until then
// its id cannot be given to another process, nor its group id to another
// group, so signalling the group reaches only what the child started, even
// after the child itself has exited.

bool ChildProcess::hasExited() const {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid != 0;
    if (errno != EINTR) return true;  // not our child any more: nothing to wait for
  }
}

void ChildProcess::signal(int number) const { ::kill(group_ ? -pid_ : pid_, number); }

void ChildProcess::stop(std::chrono::milliseconds grace) {
  closeInput();
  closeOutput();
  if (pid_ < 0) return;
  // In a group, what the child started may run on after the child exited.
  if (group_ || !hasExited()) signal(SIGTERM);
  // There is no descriptor to poll for a child's exit here, so look every
  // few milliseconds; the grace is meant to be short.
  const auto end = std::chrono::steady_clock::now() + grace;
  while (!hasExited() && std::chrono::steady_clock::now() < end) {
    const struct timespec step = {0, 5 * 1000 * 1000};
    ::nanosleep(&step, nullptr);
  }
  terminate();
}

void ChildProcess::terminate() {
  closeInput();
  closeOutput();
  if (pid_ < 0) return;
  if (group_ || !hasExited()) signal(SIGKILL);
  int status = 0;
  waitForChild(pid_, &status);
  pid_ = -1;
}

}  // namespace tq
