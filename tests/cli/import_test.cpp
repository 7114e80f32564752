// The import as the terminal command runs it, on a generated corpus: what a
// second run reads, what an appended line re-reads, and whether the report's
// tokens add up to what the generator wrote.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/receipts/ledger_file.h"
#include "core/receipts/receipt_store.h"
#include "core/support/file_lock.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/report_json.h"

namespace tq::cli_test {
namespace {

using testing_store::identityOf;

class CliImport : public CorpusTest {};

Ledger ledgerAt(const fs::path& file) {
  auto read = ReceiptStore::readLedgerFile(file);
  EXPECT_TRUE(read.ok() && read->has_value()) << file;
  return read.ok() && read->has_value() ? **read : Ledger{};
}

TEST_F(CliImport, SecondImportReadsNothingAndPrintsTheSameBytes) {
  const auto environment = home.environment(corpus);
  CliRun first = runTallyquill(home.importArguments(), environment);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");  // a pipe never gets the progress bar
  auto report = parseReport(first.out);
  ASSERT_TRUE(report.has_value()) << first.out.substr(0, 500);
  EXPECT_FALSE(report->receipts.empty());
  auto written = identityOf(home.ledger);
  ASSERT_TRUE(written.has_value());

  CliRun second = runTallyquill(home.importArguments(), environment);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(second.out, first.out);
  // Any file read would have been saved: the ledger is not even rewritten.
  EXPECT_EQ(identityOf(home.ledger), written);
}

TEST_F(CliImport, AppendedClaudeLinesReReadOnlyThatFile) {
  const fs::path logs = home.dir.path() / "logs";
  copyTree(corpus, logs);
  const auto environment = home.environment(logs);
  CliRun first = runTallyquill(home.importArguments(), environment);
  ASSERT_EQ(first.status, 0) << first.err;
  const Ledger before = ledgerAt(home.ledger);

  // A finished Claude Code session (its last line complete), not a sub-agent file.
  std::string target;
  for (const auto& [path, source] : before.sources) {
    const std::string name = fs::path(path).filename().string();
    const std::string bytes = testing_store::readBytes(path);
    if (source.provider == Provider::claude && name.rfind("agent-", 0) != 0 && !bytes.empty() &&
        bytes.back() == '\n') {
      target = path;
      break;
    }
  }
  ASSERT_FALSE(target.empty());
  const std::string session = fs::path(target).stem().string();
  testing_store::appendFile(
      target,
      R"({"type":"user","uuid":"d0c5e2a4-0000-4000-8000-000000000001","sessionId":")" + session +
          R"(","timestamp":"2025-12-14T09:30:00.000Z","message":{"role":"user","content":"Check the appended prompt"}})"
          "\n"
          R"({"type":"assistant","uuid":"d0c5e2a4-0000-4000-8000-000000000002","parentUuid":"d0c5e2a4-0000-4000-8000-000000000001","sessionId":")" +
          session +
          R"(","timestamp":"2025-12-14T09:30:04.000Z","message":{"id":"msg_appended","role":"assistant","model":"claude-sonnet-4-5-20250929","usage":{"input_tokens":1234,"cache_read_input_tokens":0,"cache_creation_input_tokens":0,"output_tokens":56}}})"
          "\n");

  // On a terminal the bar counts the files read.
  CliRun second = runTallyquill(home.importArguments(), environment, {ErrorStream::terminal, std::nullopt});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find(" 1/1 files"), std::string::npos) << second.err;

  const Ledger after = ledgerAt(home.ledger);
  ASSERT_EQ(after.sources.size(), before.sources.size());
  for (const auto& [path, source] : before.sources) {
    auto now = after.sources.find(path);
    ASSERT_NE(now, after.sources.end()) << path;
    if (path == target) {
      EXPECT_NE(now->second.stamp, source.stamp);
      EXPECT_EQ(now->second.drafts.size(), source.drafts.size() + 1);
    } else {
      EXPECT_EQ(now->second, source) << path;
    }
  }

  auto oldReport = parseReport(first.out);
  auto newReport = parseReport(second.out);
  ASSERT_TRUE(oldReport && newReport);
  Tokens added;
  added.input = 1234;
  added.output = 56;
  EXPECT_EQ(newReport->tokensOf("claude"), oldReport->tokensOf("claude") + added);
  EXPECT_EQ(newReport->tokensOf("codex"), oldReport->tokensOf("codex"));
  EXPECT_EQ(newReport->promptsOf("claude"), oldReport->promptsOf("claude") + 1);
}

// corpus-totals.json counts every model call the generator wrote, including
// the half-written last line of each session still running at the end of
// the corpus, which no reader can see. Codex's cut line never carries a token
// count, so Codex must match exactly; Claude may fall short, but only by
// what the last days hold, and by at most one prompt per cut line.
TEST_F(CliImport, ReportTotalsMatchTheGeneratedCorpus) {
  CliRun run = runTallyquill(home.importArguments(), home.environment(corpus));
  ASSERT_EQ(run.status, 0) << run.err;
  auto report = parseReport(run.out);
  ASSERT_TRUE(report.has_value());

  EXPECT_EQ(report->readableProviders, (std::vector<std::string>{"codex", "claude"}));
  EXPECT_EQ(report->failedFiles, 0);  // every .jsonl.zst went through zstd
  EXPECT_EQ(report->remainingFiles, 0);
  EXPECT_EQ(report->oversizedFiles, 0);
  // Each injected fault is one line that is not a JSON object.
  EXPECT_EQ(report->malformedLines,
            totals.fault("codex_non_json_lines") + totals.fault("codex_truncated_last_lines") +
                totals.fault("claude_non_json_lines") + totals.fault("claude_truncated_last_lines"));

  // Codex logs input including the cached part, and output including reasoning.
  const ProviderFigures& codex = totals.codex;
  const Tokens c = report->tokensOf("codex");
  EXPECT_EQ(c.input + c.cacheRead, codex.total("input"));
  EXPECT_EQ(c.cacheRead, codex.total("cached_input"));
  EXPECT_EQ(c.cacheWrite, 0);
  EXPECT_EQ(c.output, codex.total("output"));
  EXPECT_EQ(c.reasoning, codex.total("reasoning"));
  EXPECT_EQ(report->promptsOf("codex"), codex.prompts);

  const ProviderFigures& claude = totals.claude;
  const Tokens a = report->tokensOf("claude");
  const struct {
    const char* field;
    int64_t ours;
  } claudeFields[] = {
      {"input", a.input}, {"cache_read", a.cacheRead}, {"cache_creation", a.cacheWrite}, {"output", a.output}};
  for (const auto& [field, ours] : claudeFields) {
    EXPECT_LE(ours, claude.total(field)) << field;
    EXPECT_LE(claude.total(field) - ours, claude.fromDay(totals.end, field)) << field;
  }
  EXPECT_EQ(a.reasoning, 0);
  EXPECT_LE(report->promptsOf("claude"), claude.prompts);
  EXPECT_LE(claude.prompts - report->promptsOf("claude"), totals.fault("claude_truncated_last_lines"));
}

TEST(CliEmptyLogs, MissingOrEmptyFoldersGiveAnEmptyReport) {
  const struct {
    const char* name;
    std::vector<std::string> folders;  // created under the test's log roots
    const char* readable;
    bool named;  // standard error names both roots
  } cases[] = {
      {"roots missing", {}, "[]", true},
      {"roots empty", {"codex", "claude"}, "[]", true},
      {"log folders empty", {"codex/sessions", "codex/archived_sessions", "claude/projects"}, R"(["codex","claude"])",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliHome home;
    const fs::path logs = home.dir.path() / "logs";
    for (const std::string& folder : c.folders) fs::create_directories(logs / folder);
    CliRun run = runTallyquill(home.importArguments(), home.environment(logs));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.named ? "tallyquill: no Codex logs at " + (logs / "codex").string() +
                                     "; set CODEX_HOME\ntallyquill: no Claude Code logs at " +
                                     (logs / "claude").string() + "; set CLAUDE_CONFIG_DIR\n"
                               : "");
    EXPECT_EQ(run.out, std::string(R"({"receipts":[],"readableProviders":)") + c.readable +
                           R"(,"failedFiles":0,"malformedLines":0,"remainingFiles":0,"oversizedFiles":0})" + "\n");
  }
}

// A repeat run with nothing new is answered from the snapshot the first run
// left beside the ledger; every command prints exactly what a run that
// imports and reconciles prints.
TEST(CliRepeatRun, PrintsWhatTheRunThatImportedPrinted) {
  CliHome home;
  const fs::path logs = home.dir.path() / "logs";
  for (int day = 0; day < 3; ++day) {
    const std::string n = std::to_string(day);
    testing_store::writeFile(logs / "claude" / "projects" / "p" / ("c" + n + ".jsonl"),
                             testing_store::onDay(testing_store::claudeExchange("C" + n, "claude " + n, 0), day));
    testing_store::writeFile(logs / "codex" / "sessions" / ("x" + n + ".jsonl"),
                             testing_store::onDay(testing_store::codexSession("X" + n, "codex " + n, 60), day));
  }
  const auto environment = home.environment(logs);
  const std::vector<std::vector<std::string>> commands = {
      {"day", "2025-03-02"},
      {"receipts", "--day", "2025-03-03"},
      {"receipts", "--json", "--all"},
      {"daily", "--json"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    const fs::path fresh = home.dir.path() / ("fresh-" + command[0] + command[1]) / "receipts.json";
    auto withStore = [&](const fs::path& ledger) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {"--store", ledger.string()});
      return args;
    };
    fs::create_directories(fresh.parent_path());
    CliRun imported = runTallyquill(withStore(fresh), environment);
    ASSERT_EQ(imported.status, 0) << imported.err;
    ASSERT_TRUE(fs::exists(fresh.parent_path() / ".receipts.json.snapshot"));
    CliRun repeated = runTallyquill(withStore(fresh), environment);
    EXPECT_EQ(repeated.status, 0);
    EXPECT_EQ(repeated.out, imported.out);
    EXPECT_EQ(repeated.err, imported.err);
    EXPECT_NE(imported.out.find("codex"), std::string::npos) << imported.out;
  }
}

// Another process holds the ledger (the tray saving, say): the command says
// so after about a second, waits, and then does its work as usual.
TEST(CliSharedLedger, WaitsForAnotherProcessAndSaysSo) {
  CliHome home;
  const fs::path logs = home.dir.path() / "logs";
  testing_store::writeFile(logs / "claude" / "projects" / "p" / "a.jsonl",
                           testing_store::claudeExchange("A", "hello", 0));
  fs::create_directories(logs / "codex" / "sessions");  // so that standard error says only what is tested
  const fs::path lockFile = LedgerFile::lockPath(home.ledger).value();
  std::optional<FileLock> held = FileLock::acquire(lockFile).value();

  CliRun run;
  std::thread command([&] {
    run = runTallyquill({"day", "2025-03-01", "--store", home.ledger.string()}, home.environment(logs));
  });
  // Released once the command blocks on the lock, which it does after it
  // said that it waits.
  EXPECT_TRUE(testing_store::eventually([&] { return testing_store::someoneWaitsForLock(lockFile); }));
  held.reset();
  command.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "tallyquill: another Tallyquill process is using " + home.ledger.string() +
                         "; waiting for it to finish\n");
  EXPECT_NE(run.out.find("2025-03-01 \xC2\xB7 1 prompt\n"), std::string::npos) << run.out;
}

// Something in the way of a save (a folder at the lock's name): the command
// still prints the day with what it read, says on standard error that it
// was not saved and why, and the next run, with the folder gone, saves.
TEST(CliSharedLedger, AStoreThatCannotSavePrintsWhatItReadAndSaysSo) {
  CliHome home;
  const fs::path logs = home.dir.path() / "logs";
  const fs::path log = logs / "claude" / "projects" / "p" / "a.jsonl";
  testing_store::writeFile(log, testing_store::claudeExchange("A", "hello", 0));
  fs::create_directories(logs / "codex" / "sessions");  // so that standard error says only what is tested
  const std::vector<std::string> day = {"day", "2025-03-01", "--store", home.ledger.string()};
  ASSERT_EQ(runTallyquill(day, home.environment(logs)).status, 0);
  const fs::path lockFile = LedgerFile::lockPath(home.ledger).value();
  fs::remove(lockFile);
  fs::create_directory(lockFile);
  testing_store::appendFile(log, testing_store::claudeExchange("B", "again", 60));

  CliRun run = runTallyquill(day, home.environment(logs));
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("2025-03-01 \xC2\xB7 2 prompts\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "tallyquill: warning: the receipts shown were read from the logs but not saved: The lock file " +
                         lockFile.string() + " is a folder; remove it.\n");

  fs::remove(lockFile);
  CliRun saved = runTallyquill(day, home.environment(logs));
  EXPECT_EQ(saved.err, "");
  EXPECT_EQ(ledgerAt(home.ledger).sources.begin()->second.drafts.size(), 2u);
}

}  // namespace
}  // namespace tq::cli_test
