/*
 * Runs a program with exactly the arguments and environment given, collects its output and error
 * streams, and reports how it ended. Both streams are read in one poll loop, so a child that fills
 * one cannot block while the other is being awaited. The error stream can be a pseudo-terminal,
 * for output that depends on one.
 */
#include "tests/cli/cli_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace tq::cli_test {

namespace {

constexpr auto kDeadline = std::chrono::seconds(300);

// openpty() takes no close-on-exec flag, so it is set afterwards. The child's own copies come from
// dup2, which clears it.
void closeOnExec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Reads what is available; false once the stream ended. A pty master reports
// the end as EIO when the last holder of the slave side has gone.
bool drain(int fd, std::string& into) {
  char chunk[65536];
  ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n > 0) {
    into.append(chunk, static_cast<size_t>(n));
    return true;
  }
  // A read of 0 is the end of the stream; after EINTR or EAGAIN it is still open.
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

CliRun runProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& environment, const RunOptions& options) {
  CliRun run;
  int outPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return run;
  int errRead = -1, errWrite = -1;
  if (options.errorStream == ErrorStream::terminal) {
    // Raw mode stops the terminal from turning "\n" into "\r\n", so run.err holds the bytes as
    // written.
    termios raw{};
    ::cfmakeraw(&raw);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = options.terminalColumns;
    if (::openpty(&errRead, &errWrite, nullptr, &raw, &size) != 0) return run;
    closeOnExec(errRead);
    closeOnExec(errWrite);
  } else {
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return run;
    errRead = errPipe[0];
    errWrite = errPipe[1];
  }

  // The pointer arrays point into these strings, which must stay unchanged until the spawn.
  // `program` has to be a path, since posix_spawn does not search PATH.
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (const auto& [key, value] : environment) envText.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, options.inputFile ? options.inputFile->c_str() : "/dev/null",
                                     O_RDONLY, 0);
  // With an output file nothing is written to the pipe, so run.out stays empty.
  if (options.outputFile) {
    ::posix_spawn_file_actions_addopen(&actions, 1, options.outputFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else {
    ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  }
  ::posix_spawn_file_actions_adddup2(&actions, errWrite, 2);
  pid_t pid = -1;
  // The parent closes its write ends right after this; while it held them, the streams would never
  // end.
  int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errWrite);
  if (spawned != 0) {
    ::close(outPipe[0]);
    ::close(errRead);
    return run;
  }

  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errRead, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    // Checked at least about once a second, thanks to the poll timeout. Output read before the
    // kill is kept.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, 1000) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // The end of a stream may arrive as POLLHUP without POLLIN, so it must lead to a read too.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (!drain(fds[i].fd, *sinks[i])) {
        ::close(fds[i].fd);
        // poll() ignores negative descriptors, and the outer loop ends once both are -1.
        fds[i].fd = -1;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // As a shell reports it: exit code 2 gives 2, a child killed by SIGKILL (9) gives 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::map<std::string, std::string> inheritedEnvironment() {
  std::map<std::string, std::string> variables;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // Splits at the first "=", so "A=b=c" gives A the value "b=c".
    size_t equals = entry.find('=');
    if (equals != std::string::npos) variables[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return variables;
}

}  // namespace tq::cli_test
