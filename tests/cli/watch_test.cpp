// `tallyquill watch` in a real terminal (tmux, which keeps the screen it
// draws) and through a pipe, on a small tree of today's logs.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "tests/cli/cli_fixture.h"

namespace tq::cli_test {
namespace {

using testing_store::appendFile;
using testing_store::writeFile;

// Builds two JSONL rows, the user's prompt and the reply whose parentUuid points back at it.
// Prefixing the id with u, a and m keeps the rows' ids apart, so each call for a session needs a
// new id. The prompt goes in unescaped and must hold no quotes or backslashes.
std::string exchange(const std::string& session, const std::string& id, const std::string& prompt, int ago) {
  return R"({"type":"user","uuid":"u)" + id + R"(","sessionId":")" + session +
         R"(","cwd":"/work/payments","timestamp":")" + stampAgo(ago) + R"(","message":{"role":"user","content":")" +
         prompt + "\"}}\n" + R"({"type":"assistant","uuid":"a)" + id + R"(","parentUuid":"u)" + id +
         R"(","sessionId":")" + session + R"(","cwd":"/work/payments","timestamp":")" + stampAgo(ago - 1) +
         R"(","message":{"id":"m)" + id +
         R"(","role":"assistant","model":"claude-sonnet-4-5","usage":{"input_tokens":1200,"output_tokens":300}}})" "\n";
}

// What a shell command prints.
std::string output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    // Appends exactly the n bytes read, since the buffer has no terminating zero; a count of 0
    // ends the loop.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  // Empty when popen fails as well as when the command prints nothing; the exit status is dropped.
  return out;
}

class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    transcript = logs / "claude" / "projects" / "-work-payments" / "s1.jsonl";
    writeFile(transcript, exchange("s1", "1", "explain the refund path", 300));
    fs::create_directories(logs / "codex");
  }
  // Also ends the shell still in its sleep, and runs after a skip or a failed assertion; with no
  // server running, the error is discarded.
  void TearDown() override { std::system((tmux + " kill-server 2>/dev/null").c_str()); }

  std::string screen() { return output(tmux + " capture-pane -p -t watch"); }
  // Waits until the screen shows `text`, for at most 20 seconds.
  bool shows(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      ::usleep(100000);
    }
    return false;
  }

  CliHome home;
  // Initialised from home, so it must stay declared after it.
  fs::path logs = home.dir.path() / "logs";
  fs::path transcript;
  // A socket named after the process keeps this server apart from the user's own and from parallel
  // runs; -f /dev/null keeps personal settings out.
  std::string tmux = "tmux -L tq-watch-" + std::to_string(::getpid()) + " -f /dev/null";
};

TEST_F(Watch, LiveScreenFollowsTheLogsAndTheSizeAndRestoresTheTerminal) {
  if (output("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed (scripts/install-deps --test)";
  std::string command = "env -i";
  // Values are not quoted here and the whole command is later wrapped in single quotes, so they
  // must hold no spaces or quotes.
  for (const auto& [name, value] : home.environment(logs / "codex", logs / "claude")) command += " " + name + "=" + value;
  command += " TERM=xterm-256color " + std::string(TQ_TALLYQUILL_PATH) + " watch --store " + home.ledger.string();
  // The status is printed for the last check, and the sleep keeps the pane open, as tmux closes it
  // once its command ends.
  command += "; echo ended $?; sleep 60";
  ASSERT_EQ(std::system((tmux + " new-session -d -s watch -x 100 -y 20 '" + command + "'").c_str()), 0);

  ASSERT_TRUE(shows("explain the refund path")) << screen();
  std::string first = screen();
  // The space after "prompt" matters: without it "1 prompts" would match too.
  EXPECT_NE(first.find("Claude Code       1 prompt "), std::string::npos) << first;
  EXPECT_NE(first.find("payments"), std::string::npos) << first;
  EXPECT_NE(first.find("q quits"), std::string::npos) << first;

  appendFile(transcript, exchange("s1", "2", "now add a test for it", 10));
  ASSERT_TRUE(shows("now add a test for it")) << screen();
  EXPECT_NE(screen().find("Claude Code       2 prompts"), std::string::npos) << screen();

  // Narrower: the project column goes, every line still fits.
  std::system((tmux + " resize-window -t watch -x 60 -y 12").c_str());
  // With Assistant and Prompt side by side, this heading appears only after the narrow redraw, so
  // the snapshot below is not the old screen.
  ASSERT_TRUE(shows("Time  Assistant    Prompt")) << screen();
  std::string narrow = screen();
  EXPECT_EQ(narrow.find("Project"), std::string::npos) << narrow;
  for (size_t at = 0, end; (end = narrow.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_LE(end - at, 60 * 3u);  // bytes: at most 60 characters, a few of them not ASCII
  }

  // q ends it with status 0, and the screen is the shell's again.
  std::system((tmux + " send-keys -t watch q").c_str());
  ASSERT_TRUE(shows("ended 0")) << screen();
  EXPECT_EQ(screen().find("q quits"), std::string::npos) << screen();
  // 0 means the alternate screen was left, 1 that the cursor is visible again.
  EXPECT_EQ(output(tmux + " display-message -p -t watch '#{alternate_on} #{cursor_flag}'"), "0 1\n");
}

TEST_F(Watch, PipedPrintsTheDayOnce) {
  CliRun run = runTallyquill({"watch", "--store", home.ledger.string()}, home.environment(logs / "codex", logs / "claude"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Claude Code       1 prompt "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("explain the refund path"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\x1b"), std::string::npos) << "no escape sequences when piped";
  EXPECT_EQ(run.out.find("q quits"), std::string::npos);
}

}  // namespace
}  // namespace tq::cli_test
