// `tallyquill statusline` fed what Claude Code hands it, on a small tree of
// today's logs; the line is checked against what `tallyquill day` says of
// the same receipts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <regex>

#include "core/receipts/ledger_file.h"
#include "tests/cli/cli_fixture.h"

namespace tq::cli_test {
namespace {

using testing_store::appendFile;
using testing_store::writeFile;

// Returns one user line of a transcript, newline included, so results can be joined or appended
// directly. The text goes into the JSON without escaping, so it must hold no quotes or
// backslashes.
std::string prompt(const std::string& session, const std::string& id, const std::string& text, int ago) {
  return R"({"type":"user","uuid":")" + id + R"(","sessionId":")" + session + R"(","cwd":"/w/app","timestamp":")" +
         stampAgo(ago) + R"(","message":{"role":"user","content":")" + text + "\"}}\n";
}

// `parent` ties the answer to its prompt's id. The message id is built from `id`, so replies with
// different ids stay distinct. Output is fixed at 200 tokens, so the input count alone makes the
// prompts' costs differ.
std::string reply(const std::string& session, const std::string& id, const std::string& parent, int64_t input,
                  int ago) {
  return R"({"type":"assistant","uuid":")" + id + R"(","parentUuid":")" + parent + R"(","sessionId":")" + session +
         R"(","cwd":"/w/app","timestamp":")" + stampAgo(ago) + R"(","message":{"id":"m-)" + id +
         R"(","role":"assistant","model":"claude-sonnet-4-5","usage":{"input_tokens":)" + std::to_string(input) +
         R"(,"output_tokens":200}}})" "\n";
}

// A fingerprint for telling whether a file was touched. The inode is included because a file
// replaced by renaming another over it gets a new one, even if its size is the same.
struct FileVersionOf {
  bool exists = false;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified = 0;
  bool operator==(const FileVersionOf&) const = default;
};

FileVersionOf versionOf(const fs::path& path) {
  struct stat st;
  // A file that cannot be examined gives the default value, so one missing both before and after
  // compares equal, while one that appears in between does not.
  if (::stat(path.c_str(), &st) != 0) return {};
  // Seconds and nanoseconds become one count, so 2 s and 5 ns give 2,000,000,005, and two writes
  // within the same second can still differ.
  return {true, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec};
}

class Statusline : public ::testing::Test {
 protected:
  // Writes two Claude sessions with one prompt each and imports them, so each test starts with a
  // filled ledger. The Codex folder exists but is empty. If the import fails, the fatal assertion
  // keeps the test body from running.
  void SetUp() override {
    const fs::path project = logs / "claude" / "projects" / "-w-app";
    transcript = project / (session + ".jsonl");
    writeFile(transcript, prompt(session, "p1", "first question", 600) + reply(session, "r1", "p1", 3000, 590));
    writeFile(project / "other-session.jsonl",
              prompt("other-session", "q1", "another question", 500) + reply("other-session", "s1", "q1", 9000, 490));
    fs::create_directories(logs / "codex");
    ASSERT_EQ(runTallyquill(home.importArguments(), env()).status, 0);
  }

  std::map<std::string, std::string> env() const { return home.environment(logs / "codex", logs / "claude"); }

  // The input goes through a file that each call overwrites. `extra` is put after the store
  // option, and without `store` the fixture's own ledger is used.
  CliRun statusline(const std::string& input, std::vector<std::string> extra = {}, std::optional<fs::path> store = {}) {
    const fs::path file = home.dir.path() / "input.json";
    writeFile(file, input);
    std::vector<std::string> args{"statusline", "--store", store.value_or(home.ledger).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions options;
    options.inputFile = file.string();
    return runTallyquill(args, env(), options);
  }

  // From `tallyquill day`: the day's total and the cost of each prompt, by text.
  struct Day {
    std::string total;
    std::map<std::string, std::string> promptCosts;
  };
  // Takes the expected amounts from the program's own day report, so the tests hold no prices of
  // their own. A prompt that is not listed gets no entry, so `at` throws for it and `count` gives
  // 0.
  Day day() {
    CliRun run = runTallyquill({"day", "--store", home.ledger.string()}, env());
    EXPECT_EQ(run.status, 0) << run.err;
    Day d;
    std::smatch m;
    // Captures up to the next space: "Day total: 90,750 tokens, $0.067" would give "$0.067".
    if (std::regex_search(run.out, m, std::regex(R"(Day total: [0-9,]+ tokens, (\S+))"))) d.total = m[1];
    for (const char* text : {"first question", "another question", "second question"}) {
      if (std::regex_search(run.out, m, std::regex(std::string(text) + R"( +[0-9,]+ +(\S+))"))) {
        d.promptCosts[text] = m[1];
      }
    }
    return d;
  }

  // The current folder is `/w/app/src` but the project folder is `/w/app`, so the expected "app"
  // shows that the current folder is not what names the project. Used shares of 60 and 15 percent
  // appear as 40 and 85 percent left.
  std::string fullInput() const {
    return R"({"hook_event_name":"Status","session_id":")" + session + R"(","transcript_path":")" +
           transcript.string() +
           R"(","cwd":"/w/app","model":{"id":"claude-sonnet-4-5","display_name":"Sonnet 4.5"},)"
           R"("workspace":{"current_dir":"/w/app/src","project_dir":"/w/app"},"version":"2.1.80",)"
           R"("rate_limits":{"five_hour":{"used_percentage":60,"resets_at":4102444800},)"
           R"("seven_day":{"used_percentage":15,"resets_at":4102444800}}})";
  }

  // `home` must stay above `logs`, whose initializer uses it, because members are initialized in
  // the order they are declared.
  CliHome home;
  fs::path logs = home.dir.path() / "logs";
  std::string session = "5e55a0b1-0000-4000-8000-000000000001";
  fs::path transcript;
};

TEST_F(Statusline, InputShapesGiveTheSessionsAndTheDaysSums) {
  const Day d = day();
  const std::string first = d.promptCosts.at("first question");
  // The bytes are the UTF-8 forms of the lightning sign and the middle dot. This session has a
  // single prompt, so prompt and session cost the same, while the day's sum and the count of 2
  // include the other session.
  const std::string ours = "\xE2\x9A\xA1 " + first + " this prompt \xC2\xB7 " + first + " session \xC2\xB7 " + d.total +
                           " today \xC2\xB7 2 prompts";
  const struct {
    const char* name;
    std::string input;
    std::string line;
  } cases[] = {
      {"full", fullInput(), ours},
      {"minimal", R"({"session_id":")" + session + R"("})", ours},
      {"no transcript path", R"({"session_id":")" + session + R"(","cwd":"/w/app","model":{"id":"x"}})", ours},
      {"unknown session", R"({"session_id":"nobody","transcript_path":"/nowhere/nobody.jsonl"})",
       "\xE2\x9A\xA1 $0.00 this prompt \xC2\xB7 $0.00 session \xC2\xB7 " + d.total + " today \xC2\xB7 2 prompts"},
      {"garbage", "{\"session_id\": \"5e55", "\xE2\x9A\xA1 Tallyquill: no session"},
      {"not an object", "[1, 2]", "\xE2\x9A\xA1 Tallyquill: no session"},
      {"empty", "", "\xE2\x9A\xA1 Tallyquill: no session"},
  };
  // Broken or empty input must also end with status 0, one line and no error text. An unknown
  // session costs $0.00, yet the day's figures still appear.
  for (const auto& c : cases) {
    CliRun run = statusline(c.input);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.out, c.line + "\n") << c.name;
    EXPECT_EQ(run.err, "") << c.name;
  }
  // A ledger that cannot be read is no failure either.
  CliRun run = statusline(R"({"session_id":"nobody"})", {}, "/nonexistent/receipts.json");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "\xE2\x9A\xA1 Tallyquill: no receipts yet\n");
}

// The store prices with the user's own tables too: the status line takes
// the same ones, or no snapshot would be its own.
TEST_F(Statusline, UsersOwnPriceTablesStillAnswerFromTheSnapshot) {
  // The table prices a model that none of the logs use, so it changes which tables are in force
  // but no amount.
  writeFile(home.dir.path() / "home" / ".config" / "Tallyquill" / "prices" / "mine.json",
            R"({"version": "mine", "rates": [{"provider": "claude", "models": ["claude-nobody"],)"
            R"( "input": 1, "cacheRead": 0, "cacheWrite": 1, "output": 1}]})");
  // The import is repeated after the table is written, so that the store is saved with the user's
  // table in force before the status line is asked.
  ASSERT_EQ(runTallyquill(home.importArguments(), env()).status, 0);
  const Day d = day();
  CliRun run = statusline(R"({"session_id":"nobody"})", {"--format", "{today} {prompts}"});
  EXPECT_EQ(run.out, d.total + " 2\n");
}

TEST_F(Statusline, FormatFieldsEmojiAndColour) {
  const std::string first = day().promptCosts.at("first question");
  CliRun run = statusline(fullInput(), {"--format", "{model} in {project}: {prompt} | {claude} | {nope}", "--no-emoji"});
  // An unknown field such as `{nope}` stays in the text as written.
  EXPECT_EQ(run.out, "Sonnet 4.5 in app: " + first + " | 5h 40% left \xC2\xB7 7d 85% left | {nope}\n");
  run = statusline(fullInput(), {"--no-emoji", "--color", "--format", "{bolt}{session} / {prompts}"});
  EXPECT_EQ(run.out, "\x1b[1;33m" + first + "\x1b[0m / 2\n");
  // Without a folder in the input, the project is the one the session's prompts were given in.
  run = statusline(R"({"session_id":")" + session + R"("})", {"--format", "[{project}] [{model}] [{claude}]"});
  // A known field without data becomes empty, unlike an unknown one, which keeps its braces.
  EXPECT_EQ(run.out, "[app] [] []\n");
}

TEST_F(Statusline, AGrowingSessionShowsAtOnceAndIsImportedAfterwards) {
  appendFile(transcript, prompt(session, "p2", "second question", 60) + reply(session, "r2", "p2", 5000, 50));
  // The ledger was last imported before the new prompt was appended, so a count of 3 needs the
  // transcript's new lines as well. The cost after it is left unchecked here.
  CliRun run = statusline(fullInput(), {"--format", "{prompts} {session}"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with("3 ")) << run.out;

  // The import it left behind lands in the ledger.
  auto lock = LedgerFile::lockPath(home.ledger);
  ASSERT_TRUE(lock.ok());
  // Polls until the new prompt is listed and nobody waits for the lock any more, so the comparison
  // below does not run beside an import that is still queued.
  ASSERT_TRUE(testing_store::eventually([&] {
    return day().promptCosts.count("second question") && !testing_store::someoneWaitsForLock(*lock);
  }));
  const Day d = day();
  run = statusline(fullInput(), {"--format", "{prompt} {today}"});
  EXPECT_EQ(run.out, d.promptCosts.at("second question") + " " + d.total + "\n");
}

TEST_F(Statusline, HeldLockIsAnsweredFromTheSnapshotWithoutASave) {
  appendFile(transcript, prompt(session, "p2", "second question", 60) + reply(session, "r2", "p2", 5000, 50));
  auto lockFile = LedgerFile::lockPath(home.ledger);
  ASSERT_TRUE(lockFile.ok());
  // Another process holds the ledger, as the tray does while it saves.
  const fs::path held = home.dir.path() / "held";
  // `flock` runs the command only once it has the lock, so the file `held` appearing proves that
  // the lock is taken. The sleep then keeps it for longer than the three calls should need.
  const pid_t holder = testing_store::startProgram(
      {"/usr/bin/flock", lockFile->string(), "-c", "touch " + held.string() + "; sleep 60"});
  ASSERT_TRUE(testing_store::eventually([&] { return fs::exists(held); }));
  const fs::path folder = home.ledger.parent_path();
  // Taken only after the lock is held. The later list names the same three files in the same
  // order, since the vectors are compared element by element.
  const auto before = std::vector{versionOf(home.ledger), versionOf(folder / ".receipts.json.journal"),
                                  versionOf(folder / ".receipts.json.snapshot")};

  // The issue's bound, met by at least one of three calls so that a busy
  // machine's scheduling alone cannot fail it; waiting for the lock would
  // take the holder's minute every time.
  std::chrono::milliseconds fastest(60000);
  CliRun run;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run = statusline(fullInput(), {"--format", "{prompts}"});
    fastest = std::min(fastest, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
  }
  EXPECT_LT(fastest.count(), 100);
  EXPECT_EQ(run.status, 0);
  // The appended prompt must be counted although nothing could be saved: two from the import and
  // one from the transcript.
  EXPECT_EQ(run.out, "3\n");
  ::kill(holder, SIGTERM);
  testing_store::finishProgram(holder);
  EXPECT_EQ((std::vector{versionOf(home.ledger), versionOf(folder / ".receipts.json.journal"),
                         versionOf(folder / ".receipts.json.snapshot")}),
            before);
  EXPECT_FALSE(fs::exists(folder / ".receipts.json.import"));
}

TEST_F(Statusline, PlanWindowsAreRecordedForThePlansCommand) {
  // Without a reading the plans say nothing of windows.
  CliRun plans = runTallyquill({"plans"}, env());
  EXPECT_EQ(plans.out.find("left"), std::string::npos) << plans.out;

  // The status line is run here for its side effect: it stores the plan windows from its input in
  // the file that the `plans` command reads afterwards.
  ASSERT_EQ(statusline(fullInput()).status, 0);
  const fs::path reading = home.dir.path() / "xdg" / "Tallyquill" / "claude-usage.json";
  ASSERT_TRUE(fs::exists(reading));
  plans = runTallyquill({"plans"}, env());
  EXPECT_NE(plans.out.find("Claude Code: Tool unavailable\n"), std::string::npos) << plans.out;
  // The windows must be shown even though the tool itself is reported as unavailable, and with a
  // fresh reading no line about its age may follow.
  EXPECT_TRUE(plans.out.ends_with("  5h 40% left\n  7d 85% left\n")) << plans.out;

  // A reading from two hours ago says how old it is.
  const double twoHoursAgo = static_cast<double>(std::time(nullptr) - 7200);
  // Overwrites the stored reading with a single window of 300 minutes, shown as 5h.
  // `std::to_string` writes the time with six decimals, which is still a valid JSON number.
  writeFile(reading, R"({"readAt":)" + std::to_string(twoHoursAgo) +
                         R"(,"windows":[{"usedPercent":60,"windowDurationMins":300,"resetsAt":4102444800}]})");
  plans = runTallyquill({"plans"}, env());
  EXPECT_TRUE(plans.out.ends_with("  5h 40% left\n  as of 2 h ago\n")) << plans.out;
}

}  // namespace
}  // namespace tq::cli_test
