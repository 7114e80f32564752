/*
 * The tests run real /bin/sh children and check their pipes, environment, process group and
 * ending. A script that must be caught in a certain state first prints a line, "ready" or a
 * process id, and the parent reads that line before it acts, so nothing depends on timing guesses.
 * Long sleeps keep such children alive until they are ended, and their process ids are saved
 * beforehand to be probed afterwards.
 */
#include "core/support/child_process.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/process_ended.h"
#include "tests/temp_dir.h"

namespace tq {
namespace {

using namespace std::chrono_literals;

// Everything the child prints until it closes its output.
std::string readOutput(ChildProcess& child) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(child.outputFd(), buffer, sizeof buffer);
    // A signal can interrupt the read before any byte arrives; other errors end the output just as
    // end of file does.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// One line, read a byte at a time so nothing after it is consumed.
std::string readLine(ChildProcess& child) {
  std::string line;
  char c;
  while (::read(child.outputFd(), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Signal 0 delivers nothing and only looks the process up. A zombie still counts as existing, so
// ESRCH also shows that the child was reaped.
bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(ChildProcess, DefaultSpawnReadsNothingFromStandardInput) {
  auto child = ChildProcess::spawn("/bin/sh", {"-c", "cat; echo \"done $1\"", "sh", "arg"});
  ASSERT_TRUE(child.ok()) << child.error().message;
  EXPECT_EQ(child->inputFd(), -1);
  EXPECT_FALSE(child->writeInput("ignored"));
  // cat has to meet end of file at once, or this read would block.
  EXPECT_EQ(readOutput(*child), "done arg\n");
  EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, SpawnsWithInputFolderAndEnvironment) {
  testing_files::TempDir dir;
  const std::string folder = std::filesystem::canonical(dir.path()).string();
  ::setenv("TQ_CHILD_TEST_PARENT_ONLY", "1", 1);

  SpawnOptions options;
  options.inputPipe = true;
  options.workingDirectory = folder;
  options.environment = std::vector<std::string>{"GREETING=hello", "PATH=/usr/bin:/bin"};
  auto child = ChildProcess::spawn(
      "/bin/sh", {"-c", "read -r line; pwd; printf '%s|%s|%s\\n' \"$GREETING\" \"$line\" \"$TQ_CHILD_TEST_PARENT_ONLY\"; cat"},
      options);
  ASSERT_TRUE(child.ok()) << child.error().message;
  EXPECT_TRUE(child->writeInput("first\n"));
  // The script's read takes only "first"; cat copies the unterminated rest and ends only when
  // closeInput() gives it end of file.
  EXPECT_TRUE(child->writeInput("second"));
  child->closeInput();
  EXPECT_EQ(readOutput(*child), folder + "\nhello|first|\nsecond");
  EXPECT_EQ(child->wait(), 0);

  options.workingDirectory = folder + "/missing";
  EXPECT_FALSE(ChildProcess::spawn("/bin/sh", {"-c", "true"}, options).ok());
  ::unsetenv("TQ_CHILD_TEST_PARENT_ONLY");
}

TEST(ChildProcess, WriteToClosedInputFailsWithoutSignal) {
  SpawnOptions options;
  options.inputPipe = true;
  // Replacing descriptor 0 closes the child's read end of the pipe, and "ready" is printed only
  // after that.
  auto child = ChildProcess::spawn("/bin/sh", {"-c", "exec 0</dev/null; echo ready; exec sleep 30"}, options);
  ASSERT_TRUE(child.ok()) << child.error().message;
  ASSERT_EQ(readLine(*child), "ready");
  // SIGPIPE's default action would end this test program here.
  EXPECT_FALSE(child->writeInput("lost\n"));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);

  const pid_t pid = child->pid();
  child->stop(1s);
  EXPECT_TRUE(processGone(pid));
}

// A wrapper script's own children go with it, whether the script still runs
// or has exited already.
TEST(ChildProcess, OwnProcessGroupIsEndedAsAWhole) {
  SpawnOptions options;
  options.ownProcessGroup = true;
  for (const char* script : {"sleep 30 >/dev/null & echo $!; exec sleep 30", "sleep 30 >/dev/null & echo $!"}) {
    std::optional<ChildProcess> child;
    {
      auto spawned = ChildProcess::spawn("/bin/sh", {"-c", script}, options);
      ASSERT_TRUE(spawned.ok()) << spawned.error().message;
      child = std::move(spawned).value();
    }
    // The script prints $!, the id of its background sleep, whose output goes to /dev/null so that
    // it does not hold the pipe open.
    const pid_t grandchild = std::atoi(readLine(*child).c_str());
    ASSERT_GT(grandchild, 0) << script;
    const pid_t pid = child->pid();
    EXPECT_EQ(::getpgid(grandchild), pid) << script;
    child.reset();
    EXPECT_TRUE(processGone(pid)) << script;
    EXPECT_TRUE(testing_processes::processEnded(grandchild)) << script;
  }
}

TEST(ChildProcess, StopKillsChildThatIgnoresTerminate) {
  // An ignored signal stays ignored across exec, so the sleep also survives SIGTERM and only a
  // stronger signal ends it within the test.
  auto child = ChildProcess::spawn("/bin/sh", {"-c", "trap '' TERM; echo ready; exec sleep 30"});
  ASSERT_TRUE(child.ok()) << child.error().message;
  ASSERT_EQ(readLine(*child), "ready");
  const pid_t pid = child->pid();
  child->stop(50ms);
  EXPECT_TRUE(processGone(pid));
  EXPECT_EQ(child->outputFd(), -1);
}

}  // namespace
}  // namespace tq
