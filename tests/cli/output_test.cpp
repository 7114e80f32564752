// Exact output of the terminal commands, the way ninja's output test checks
// its own: standard output, standard error and exit status of the real
// program, through a pipe and on a pseudo-terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/report_json.h"

namespace tq::cli_test {
namespace {

using testing_store::identityOf;
using testing_store::readBytes;
using testing_store::writeFile;

class CliOutput : public CorpusTest {};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// 1298257 -> "1,298,257", as en_US prints counts.
std::string grouped(int64_t n) {
  const std::string digits = std::to_string(n);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

TEST_F(CliOutput, DayListsThatDaysPromptsOldestFirst) {
  // The busiest day before the last one (whose live sessions end in a cut line).
  std::string day;
  int64_t prompts = -1;
  for (const ProviderFigures* p : {&totals.codex, &totals.claude}) {
    for (const auto& [date, figures] : p->days) {
      const int64_t n = totals.codex.on(date, "prompts") + totals.claude.on(date, "prompts");
      if (date < totals.end && n > prompts) day = date, prompts = n;
    }
  }
  ASSERT_GT(prompts, 1);
  // The generator counts tokens by the day of each call, the day view by the
  // day of each prompt; they agree on days where no prompt runs past midnight.
  const int64_t dayTokens = totals.claude.on(day, "input") + totals.claude.on(day, "cache_read") +
                            totals.claude.on(day, "cache_creation") + totals.claude.on(day, "output") +
                            totals.codex.on(day, "input") + totals.codex.on(day, "output");

  const auto environment = home.environment(corpus);
  CliRun json = runTallyquill(home.importArguments(), environment);
  auto report = parseReport(json.out);
  ASSERT_TRUE(report.has_value()) << json.err;
  std::vector<ReportReceipt> expected;
  for (const ReportReceipt& r : report->receipts) {
    if (r.prompt && utcDay(r.date) == day) expected.push_back(r);
  }
  std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.date < b.date; });

  CliRun run = runTallyquill({"day", day, "--store", home.ledger.string()}, environment);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = linesOf(run.out);
  // The generator counts the user's interrupt markers as prompts; the
  // parsers do not, so the day's list comes from the import itself.
  ASSERT_GT(expected.size(), 1u);
  ASSERT_GE(lines.size(), expected.size() + 5) << run.out;
  EXPECT_EQ(lines[0], day + " \u00B7 " + std::to_string(expected.size()) + " prompts");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2].rfind("    Time  Provider  ", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find("  Project  "), std::string::npos) << lines[2];
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string& line = lines[3 + i];
    const std::string title = expected[i].provider == "codex" ? "Codex" : "Claude Code";
    const std::string firstWord = expected[i].prompt->substr(0, expected[i].prompt->find_first_of(" \n\t"));
    EXPECT_NE(line.find("  " + title + "  "), std::string::npos) << line;
    EXPECT_NE(line.find("  " + firstWord), std::string::npos) << line << " / " << firstWord;
  }
  EXPECT_EQ(lines[3 + expected.size()], "");
  EXPECT_EQ(lines[4 + expected.size()].rfind("Day total: " + grouped(dayTokens) + " tokens, ", 0), 0u)
      << lines[4 + expected.size()];
  EXPECT_EQ(lines.back(), "Import: " + std::to_string(report->malformedLines) + " malformed lines skipped.");
}

// A log root that is missing is named on standard error with the variable
// that moves it; that is no failure, as a new user may have no logs yet.
// The standard ledger's folder is made when missing, unlike any other's.
TEST(CliEmptyLogs, MissingLogRootsAreNamedAndTheDayStillShows) {
  const struct {
    const char* name;
    std::vector<std::string> folders;  // created under the test's log roots
    std::string err;                   // with LOGS for the roots' folder
    std::string prompts;
    std::string import;
  } cases[] = {
      {"Codex missing", {"claude/projects"}, "tallyquill: no Codex logs at LOGS/codex; set CODEX_HOME\n", "1 prompt",
       "every log file was read"},
      {"Claude Code missing", {"codex/sessions"},
       "tallyquill: no Claude Code logs at LOGS/claude; set CLAUDE_CONFIG_DIR\n", "0 prompts",
       "every log file was read"},
      {"both missing", {},
       "tallyquill: no Codex logs at LOGS/codex; set CODEX_HOME\n"
       "tallyquill: no Claude Code logs at LOGS/claude; set CLAUDE_CONFIG_DIR\n",
       "0 prompts", "no log folder found for Codex or Claude Code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliHome home;
    const fs::path logs = home.dir.path() / "logs";
    for (const std::string& folder : c.folders) fs::create_directories(logs / folder);
    if (fs::exists(logs / "claude" / "projects")) {
      writeFile(logs / "claude" / "projects" / "p" / "a.jsonl", testing_store::claudeExchange("A", "hello", 0));
    }
    // The standard place, under an XDG_DATA_HOME that does not exist yet.
    const fs::path standard = home.dir.path() / "xdg" / "Tallyquill" / "receipts.json";
    CliRun run = runTallyquill({"day", "2025-03-01", "--store", standard.string()}, home.environment(logs));
    EXPECT_EQ(run.status, 0);
    std::string err = c.err;
    for (size_t at; (at = err.find("LOGS")) != std::string::npos;) err.replace(at, 4, logs.string());
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.out.rfind("2025-03-01 \u00B7 " + c.prompts + "\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("Import: " + c.import + ".\n"), std::string::npos) << run.out;
    if (c.prompts != "0 prompts") {
      EXPECT_TRUE(fs::exists(standard));
    }
  }
}

// Every failure: one "tallyquill: error:" line (plus a hint for usage
// errors), nothing on standard output, status 2 for a bad argument and 1
// when the ledger cannot be used. A ledger that cannot be read is left
// exactly as it was: it may be the user's only record of older logs.
TEST(CliErrors, PrintOneLineAndExitNonZero) {
  CliHome home;
  const std::string ledger = home.ledger.string();
  const std::string kHint = "Run 'tallyquill --help' for usage.\n";
  const fs::path missingFolder = home.dir.path() / "missing" / "deeper";
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> ledgerContent;
    std::string err;
    int status;
  } cases[] = {
      {{"day", "2025-02-30", "--store", ledger},
       std::nullopt,
       "tallyquill: error: invalid day \"2025-02-30\": expected a date as YYYY-MM-DD\n",
       2},
      {{"receipts", "--json", "--day", "2025-02-30", "--store", ledger},
       std::nullopt,
       "tallyquill: error: invalid --day \"2025-02-30\": expected a date as YYYY-MM-DD\n",
       2},
      {{"daily", "--since", "2025-12-01", "--until", "2025-13-01", "--store", ledger},
       std::nullopt,
       "tallyquill: error: invalid --until \"2025-13-01\": expected a date as YYYY-MM-DD or YYYYMMDD\n",
       2},
      {{"daily", "--since", "2025-12-10", "--until", "2025-12-01", "--store", ledger},
       std::nullopt,
       "tallyquill: error: --since 2025-12-10 is after --until 2025-12-01\n",
       2},
      {{"frobnicate"}, std::nullopt, "tallyquill: error: unknown command 'frobnicate'\n" + kHint, 2},
      {{"account", "frob"}, std::nullopt, "tallyquill: error: unknown command 'frob'\n" + kHint, 2},
      {{"--frob"}, std::nullopt, "tallyquill: error: unknown option '--frob'\n" + kHint, 2},
      {{"receipts", "--bogus=1"}, std::nullopt, "tallyquill: error: unknown option '--bogus'\n" + kHint, 2},
      {{"day", "2025-12-05", "2025-12-06"}, std::nullopt,
       "tallyquill: error: unexpected argument '2025-12-06'\n" + kHint, 2},
      {{"day", "2025-12-05", "--store", missingFolder.string() + "/receipts.json"},
       std::nullopt,
       "tallyquill: error: --store: the folder " + missingFolder.string() + " does not exist\n" + kHint,
       2},
      {{"daily", "--store", "/tallyquill-test-no-such-folder/receipts.json"},
       std::nullopt,
       "tallyquill: error: --store: the folder /tallyquill-test-no-such-folder does not exist\n" + kHint,
       2},
      {{"receipts", "--json", "--budget", "-5", "--store", ledger},
       std::nullopt,
       "tallyquill: error: --budget: expected a number of bytes, got \"-5\"\nRun 'tallyquill --help' for usage.\n",
       2},
      // Without arguments it is the tray application, which needs a display.
      {{},
       std::nullopt,
       "tallyquill: error: no display to show the tray application on (DISPLAY and WAYLAND_DISPLAY are unset)\n"
       "Run 'tallyquill --help' for the terminal commands.\n",
       1},
      {{"receipts", "--json", "--all", "--store", ledger},
       R"({"schemaVersion":1,"collectorVersion":1,"sources":{)",  // cut short
       "tallyquill: error: The ledger " + ledger + " is not readable: \"sources\": invalid JSON\n",
       1},
      {{"day", "2025-12-05", "--store", ledger},
       R"({"schemaVersion":1,"collectorVersion":1})",
       "tallyquill: error: The ledger " + ledger + " is not readable: missing key \"sources\"\n",
       1},
      {{"receipts", "--json", "--all", "--store", ledger},
       R"({"schemaVersion":2,"collectorVersion":1,"sources":{}})",
       "tallyquill: error: The ledger " + ledger + " has schema version 2, which this version cannot read.\n",
       1},
  };
  const fs::path logs = home.dir.path() / "logs";
  fs::create_directories(logs / "claude" / "projects");
  for (const auto& c : cases) {
    std::string shown = "(no arguments)";
    for (size_t i = 0; i < c.args.size(); ++i) shown = (i ? shown + " " : "") + c.args[i];
    SCOPED_TRACE(shown);
    fs::remove(home.ledger);
    if (c.ledgerContent) writeFile(home.ledger, *c.ledgerContent);
    auto before = identityOf(home.ledger);

    CliRun run = runTallyquill(c.args, home.environment(logs));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    if (c.ledgerContent) {
      EXPECT_EQ(readBytes(home.ledger), *c.ledgerContent);
      EXPECT_EQ(identityOf(home.ledger), before);
    } else {
      EXPECT_FALSE(fs::exists(home.ledger));  // a bad argument stops before the import
    }
  }
  EXPECT_FALSE(fs::exists(missingFolder.parent_path()));
}

// A --store that names a FIFO would block the first read forever, and an
// empty one would import every log before failing to save: both are
// refused before anything is read.
TEST(CliErrors, StorePathsThatCanNeverHoldALedgerAreRefused) {
  CliHome home;
  const fs::path fifo = home.dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path logs = home.dir.path() / "logs";
  writeFile(logs / "claude" / "projects" / "p" / "a.jsonl", testing_store::claudeExchange("A", "hello", 0));
  const struct {
    std::string store;
    std::string err;
  } cases[] = {
      {fifo.string(), "tallyquill: error: Cannot use " + fifo.string() +
                          " as the receipt store: it is a named pipe (FIFO), not a regular file.\n"},
      {"", "tallyquill: error: Cannot use an empty path as the receipt store.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store);
    CliRun run = runTallyquill({"day", "2025-03-01", "--store", c.store}, home.environment(logs));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

TEST(CliErrors, LostOutputFailsTheCommand) {
  CliHome home;
  const fs::path logs = home.dir.path() / "logs";
  for (const char* folder : {"codex/sessions", "claude/projects"}) fs::create_directories(logs / folder);
  const auto environment = home.environment(logs);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"receipts", "--json", "--all"}, {"day", "2025-12-05"}, {"daily", "--json"}}) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> full = args;
    full.insert(full.end(), {"--store", home.ledger.string()});
    CliRun run = runTallyquill(full, environment, {ErrorStream::pipe, "/dev/full"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tallyquill: error: cannot write to standard output: No space left on device\n");
  }
}

// Prompts and model names come from logs and may hold anything a terminal
// would obey (clear the screen, set the title); the tables print none of it.
TEST(CliLogText, ControlCharactersNeverReachTheTerminal) {
  CliHome home;
  const fs::path logs = home.dir.path() / "logs";
  writeFile(logs / "claude" / "projects" / "p" / "s1.jsonl",
            testing_store::claudeExchange("s1", R"(Fix\u001b[2J the\u001b]0;owned\u0007 bug\u009b31m\r\nnow)", 0));
  // Bidirectional controls would reorder the rest of the row: they show as
  // U+FFFD. Line and paragraph separators are line breaks like any other.
  writeFile(logs / "claude" / "projects" / "p" / "s2.jsonl",
            testing_store::claudeExchange("s2", R"(\u2028a\u202Eb\u202Cc\u2066d\u2069 e\u2029f)", 60));
  const auto environment = home.environment(logs);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"day", "2025-03-01"}, {"receipts", "--day", "2025-03-01"}}) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> full = args;
    full.insert(full.end(), {"--store", home.ledger.string()});
    CliRun run = runTallyquill(full, environment);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Fix [2J the ]0;owned bug 31m now"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  a\uFFFDb\uFFFDc\uFFFDd\uFFFD e f  "), std::string::npos) << run.out;
    for (char c : run.out) {
      const unsigned char byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << int(byte);
    }
    EXPECT_EQ(run.out.find("\xC2\x9B"), std::string::npos);
    for (const char* raw : {"\u2028", "\u2029", "\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066",
                            "\u2067", "\u2068", "\u2069"}) {
      EXPECT_EQ(run.out.find(raw), std::string::npos);
    }
  }
}

// Containers and CI run with no locale set, or C or POSIX, which ICU reads as
// en_US_POSIX ("$ 2.5002", counts without grouping); the tables read as in
// English there.
TEST(CliLocale, CAndPosixLocalesPrintAsEnglish) {
  CliHome home;
  const fs::path logs = home.dir.path() / "logs";
  writeFile(logs / "codex" / "sessions" / "2025" / "03" / "01" / "rollout-a.jsonl",
            testing_store::codexSession("a", "hello", 0, 2000000));
  const std::vector<std::string> args = {"day", "2025-03-01", "--store", home.ledger.string()};
  const CliRun english = runTallyquill(args, home.environment(logs));
  ASSERT_EQ(english.status, 0) << english.err;
  EXPECT_NE(english.out.find("Day total: 2,000,020 tokens, $2.5002\n"), std::string::npos) << english.out;

  const std::vector<std::map<std::string, std::string>> locales = {
      {}, {{"LANG", "C"}}, {{"LC_ALL", "POSIX"}}, {{"LANG", "C.UTF-8"}}, {{"LANG", "en_US.UTF-8"}, {"LC_ALL", "C"}}};
  for (const auto& locale : locales) {
    auto environment = home.environment(logs);
    environment.erase("LANG");
    environment.erase("LC_ALL");
    environment.insert(locale.begin(), locale.end());
    std::string shown;
    for (const auto& [name, value] : locale) shown += name + "=" + value + " ";
    const CliRun run = runTallyquill(args, environment);
    EXPECT_EQ(run.status, 0) << shown << run.err;
    EXPECT_EQ(run.out, english.out) << shown;
  }
}

// TZ as POSIX rules rather than a zone name: a prompt shows on the day and
// at the time `date` gives.
TEST(CliTimeZone, PosixRulesInTZPlacePromptsAsDateDoes) {
  CliHome home;
  const fs::path logs = home.dir.path() / "logs";
  writeFile(logs / "codex" / "sessions" / "2025" / "03" / "01" / "rollout-a.jsonl",
            testing_store::codexSession("a", "hello", 36000));  // 2025-03-01T20:00:00Z
  const struct {
    const char* tz;
    const char* shown;
  } cases[] = {
      {"IST-5:30", "2025-03-02  1:30\u202FAM  Codex  "},
      {"<+0530>-5:30", "2025-03-02  1:30\u202FAM  Codex  "},
      {"EST+5", "2025-03-01  3:00\u202FPM  Codex  "},
      {"<-03>3<-02>,M2.5.0,M10.1.0", "2025-03-01  6:00\u202FPM  Codex  "},  // summer time in February
  };
  for (const auto& c : cases) {
    auto environment = home.environment(logs);
    environment["TZ"] = c.tz;
    const CliRun run = runTallyquill({"receipts", "--all", "--store", home.ledger.string()}, environment);
    EXPECT_EQ(run.status, 0) << c.tz << run.err;
    EXPECT_EQ(run.out.rfind(c.shown, 0), 0u) << c.tz << "\n" << run.out;
  }
}

TEST(CliVersion, PrintsTheBuildVersion) {
  CliHome home;
  const CliRun run = runTallyquill({"--version"}, home.environment(home.dir.path() / "nothing"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("tallyquill ") + build::kVersion + "\n");
  EXPECT_EQ(run.err, "");
}

// A tool that is not installed is named with every folder it was looked
// for in, in the order searched; one on PATH outside the usual folders is
// found and asked.
TEST(CliPlans, NamesTheFoldersSearchedForAMissingTool) {
  for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin", "/home/linuxbrew/.linuxbrew/bin"}) {
    if (::access((std::string(folder) + "/codex").c_str(), F_OK) == 0) GTEST_SKIP() << folder << "/codex is installed";
  }
  CliHome home;
  const std::string own = (home.dir.path() / "home").string();
  const fs::path claude = home.dir.path() / "tools" / "claude";
  writeFile(claude, "#!/bin/sh\nprintf '%s\\n' '{\"loggedIn\":true,\"authMethod\":\"claude.ai\",\"subscriptionType\":\"max\"}'\n");
  ASSERT_EQ(::chmod(claude.c_str(), 0755), 0);
  fs::create_directories(own);
  auto environment = home.environment(home.dir.path() / "nothing");
  environment["PATH"] = claude.parent_path().string() + ":/usr/bin:/bin";

  const CliRun run = runTallyquill({"plans"}, environment);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Codex: Tool unavailable\n  Looked for codex in:\n    " + claude.parent_path().string() +
                         "\n    /usr/bin\n    /bin\n    " + own + "/.local/bin\n    " + own + "/.npm-global/bin\n    " +
                         own + "/.volta/bin\n    " + own + "/.bun/bin\n    /home/linuxbrew/.linuxbrew/bin\n    " + own +
                         "/.linuxbrew/bin\n    /usr/local/bin\n"
                         "Claude Code: Claude Max\n  Subscription: max\n");
  EXPECT_EQ(run.err, "");
}

// Where zstd is missing, compressed logs cannot be read and the status says
// why. zstd is hidden from one run by a mount namespace of its own; where
// that is not allowed the test skips.
TEST(CliImportStatus, CompressedLogsWithoutZstdAreSkippedAndSaidSo) {
  CliHome home;
  const std::string hideZstd =
      // Where zstd is looked for: PATH (/usr/bin:/bin here), then /usr/local/bin.
      "for z in /usr/bin/zstd /usr/local/bin/zstd; do"
      " if [ -e \"$z\" ]; then mount --bind /dev/null \"$z\" || exit 99; fi; done; exec \"$@\"";
  auto withoutZstd = [&](const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::vector<std::string> full = {"-m", "/bin/sh", "-c", hideZstd, "sh"};
    full.insert(full.end(), args.begin(), args.end());
    return runProgram("/usr/bin/unshare", full, env);
  };
  const fs::path logs = home.dir.path() / "logs";
  const auto environment = home.environment(logs);
  if (withoutZstd({"/bin/true"}, environment).status != 0) GTEST_SKIP() << "cannot hide zstd (unshare -m)";

  const fs::path day = logs / "codex" / "sessions" / "2025" / "03" / "01";
  writeFile(day / "rollout-a.jsonl", testing_store::codexSession("a", "hello", 0));
  writeFile(day / "rollout-b.jsonl.zst", "never opened");
  writeFile(day / "rollout-c.jsonl.zst", "never opened");

  const std::vector<std::string> args = {TQ_TALLYQUILL_PATH, "day", "2025-03-01", "--store", home.ledger.string()};
  const std::string status = "Import: 2 compressed files skipped because zstd is missing.\n";
  for (int run = 0; run < 2; ++run) {  // the second finds them unread still
    const CliRun shown = withoutZstd(args, environment);
    EXPECT_EQ(shown.status, 0) << shown.err;
    ASSERT_GE(shown.out.size(), status.size()) << shown.out;
    EXPECT_EQ(shown.out.substr(shown.out.size() - status.size()), status) << shown.out;
    EXPECT_NE(shown.out.find("hello"), std::string::npos) << shown.out;
  }
  // With zstd, garbage that calls itself compressed is an unreadable file.
  if (fs::exists(testing_store::kZstd)) {
    const CliRun withZstd = runTallyquill({"day", "2025-03-01", "--store", home.ledger.string()}, environment);
    EXPECT_NE(withZstd.out.find("Import: 2 files could not be read.\n"), std::string::npos) << withZstd.out;
  }
}

// The bar is drawn on standard error only when it is a terminal, only while
// files are read, and is wiped before the output: standard output is the
// same byte for byte.
TEST_F(CliOutput, ProgressBarOnlyOnATerminal) {
  const auto environment = home.environment(corpus);
  CliHome piped;
  CliRun plain = runTallyquill(piped.importArguments(), environment);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");

  CliRun shown = runTallyquill(home.importArguments(), environment, {ErrorStream::terminal, std::nullopt});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, plain.out);
  const std::string files = std::to_string(totals.codex.files + totals.claude.files);
  const std::string clear = "\r\033[K";
  ASSERT_GT(shown.err.size(), clear.size());
  EXPECT_EQ(shown.err.substr(shown.err.size() - clear.size()), clear);
  // Frames as they show: each clears what a longer one before it left.
  auto framesOf = [&](const std::string& err) {
    std::vector<std::string> frames;
    std::istringstream in(err.substr(0, err.size() - clear.size()));
    for (std::string frame; std::getline(in, frame, '\r');) {
      if (frame.size() >= 3 && frame.compare(frame.size() - 3, 3, "\033[K") == 0) frame.resize(frame.size() - 3);
      frames.push_back(frame);
    }
    return frames;
  };
  std::vector<std::string> frames = framesOf(shown.err);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0], "");  // every frame starts at the line's start
  const std::regex shape(R"(Reading logs \[[#.]{30}\] +\d{1,3}%  (\d+)/)" + files + " files");
  int lastDone = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(frames[i], m, shape)) << frames[i];
    EXPECT_GE(std::stoi(m[1]), lastDone);
    lastDone = std::stoi(m[1]);
  }
  EXPECT_EQ(frames.back(), "Reading logs [" + std::string(30, '#') + "] 100%  " + files + "/" + files + " files");

  // On a narrow terminal the line shrinks instead of wrapping.
  for (unsigned short columns : {40, 12}) {
    CliHome narrow;
    CliRun run = runTallyquill(narrow.importArguments(), environment, {ErrorStream::terminal, std::nullopt, columns});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> narrowFrames = framesOf(run.err);
    ASSERT_GE(narrowFrames.size(), 2u);
    for (const std::string& frame : narrowFrames) EXPECT_LT(frame.size(), columns) << frame;
    EXPECT_EQ(narrowFrames.back().substr(narrowFrames.back().size() - 4), "100%");
  }

  // Nothing to read, nothing drawn.
  CliRun again = runTallyquill(home.importArguments(), environment, {ErrorStream::terminal, std::nullopt});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, plain.out);
}

}  // namespace
}  // namespace tq::cli_test
