#include "core/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    int err = errno;
    return Error::posix(err, std::string("cannot create a pipe: ") + std::strerror(err));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the child's copy only.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    return Error::posix(rc, "cannot start " + program + ": " + std::strerror(rc));
  }
  return ChildProcess(pid, pipeFds[0]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), outputFd_(other.outputFd_) {
  other.pid_ = -1;
  other.outputFd_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    terminate();
    pid_ = other.pid_;
    outputFd_ = other.outputFd_;
    other.pid_ = -1;
    other.outputFd_ = -1;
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

int ChildProcess::wait() {
  closeOutput();
  if (pid_ < 0) return 255;
  int status = 0;
  pid_t r = waitForChild(pid_, &status);
  pid_ = -1;
  return r < 0 ? 255 : exitStatus(status);
}

void ChildProcess::terminate() {
  closeOutput();
  if (pid_ < 0) return;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    waitForChild(pid_, &status);
  }
  pid_ = -1;
}

}  // namespace tq
