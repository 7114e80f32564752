// One ledger shared by several processes: another process (store_client)
// saves while a store reads, holds the lock, or left temporary files behind;
// and ledger paths that are links or can never hold a ledger.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/receipts/ledger_file.h"
#include "core/receipts/receipt_store.h"
#include "tests/receipts/store_fixture.h"

namespace tq {
namespace {

using namespace testing_store;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

const char* const kClient = TQ_STORE_CLIENT_PATH;

std::vector<std::string> importArguments(const StoreHome& home) {
  return {kClient, "import", home.ledgerPath.string(), home.codex.string(), home.claude.string()};
}

// The prompts of every draft in the ledger on disk.
std::set<std::string> savedPrompts(const fs::path& url) {
  std::set<std::string> prompts;
  auto ledger = ReceiptStore::readLedgerFile(url);
  EXPECT_TRUE(ledger.ok() && ledger->has_value());
  if (!ledger.ok() || !ledger->has_value()) return prompts;
  for (const auto& [path, source] : (*ledger)->sources) {
    for (const Draft& d : source.drafts) prompts.insert(d.prompt.value_or("<none>"));
  }
  return prompts;
}


// The scenario that lost receipts when the last writer won: import A reads
// a log and is paused; meanwhile import B reads that log in a later state
// and a new session X, and saves; X's log is then deleted, as the
// assistants' own clean-up does. When A saves, X stays, and of the two
// readings of the first log the later one stays.
TEST(ReceiptStoreSharing, APausedImportKeepsWhatAnotherProcessSavedMeanwhile) {
  StoreHome home;
  const fs::path shared = home.claudeProjects() / "p" / "shared.jsonl";
  const fs::path x = home.claudeProjects() / "p" / "x.jsonl";
  writeFile(shared, claudeExchange("S1", "first of shared", 0));
  const fs::path resume = home.dir.path() / "resume";

  pid_t a = startProgram([&] {
    auto args = importArguments(home);
    args.insert(args.end(), {"--pause", resume.string()});
    return args;
  }());
  ASSERT_TRUE(eventually([&] { return fs::exists(resume.string() + ".paused"); }));

  appendFile(shared, claudeExchange("S2", "second of shared", 60));
  writeFile(x, claudeExchange("X", "only in x", 0));
  ASSERT_EQ(runProgram(importArguments(home)), 0);
  fs::remove(x);

  writeFile(resume, "");
  ASSERT_EQ(finishProgram(a), 0);
  EXPECT_EQ(savedPrompts(home.ledgerPath), (std::set<std::string>{"first of shared", "second of shared", "only in x"}));

  // A store started now reads nothing and still reports X.
  auto store = home.store();
  Refreshed r = refreshed(store);
  EXPECT_EQ(r.filesRead, 0);
  EXPECT_THAT(receiptPrompts(r.report), UnorderedElementsAre("first of shared", "second of shared", "only in x"));
}

// The tray keeps one store for hours while terminal commands import into
// the same ledger: it reports what they saved without reading those logs,
// and its own saves keep it, whether the other process saved between two
// refreshes or during one.
TEST(ReceiptStoreSharing, ALongLivedStoreKeepsAndReportsWhatTerminalImportsSaved) {
  StoreHome home;
  const fs::path active = home.claudeProjects() / "p" / "active.jsonl";
  writeFile(active, claudeExchange("A1", "active 1", 0));
  auto tray = home.store();
  EXPECT_THAT(receiptPrompts(refreshed(tray, ReceiptStore::kApplicationByteBudget).report), ElementsAre("active 1"));

  // Between two refreshes.
  const fs::path between = home.codexSessions() / "between.jsonl";
  writeFile(between, codexSession("B", "between refreshes", 0));
  ASSERT_EQ(runProgram(importArguments(home)), 0);
  fs::remove(between);
  Refreshed r = refreshed(tray, ReceiptStore::kApplicationByteBudget);
  EXPECT_EQ(r.filesRead, 0);
  EXPECT_THAT(receiptPrompts(r.report), UnorderedElementsAre("active 1", "between refreshes"));

  // During a refresh: after the tray read its grown log, before it saved.
  const fs::path during = home.codexSessions() / "during.jsonl";
  appendFile(active, claudeExchange("A2", "active 2", 60));
  bool imported = false;
  r = refreshed(tray, ReceiptStore::kApplicationByteBudget, {}, [&] {
    if (imported) return;
    imported = true;
    writeFile(during, codexSession("D", "during a refresh", 0));
    EXPECT_EQ(runProgram(importArguments(home)), 0);
    fs::remove(during);
  });
  EXPECT_THAT(receiptPrompts(r.report),
              UnorderedElementsAre("active 1", "active 2", "between refreshes", "during a refresh"));
  EXPECT_EQ(savedPrompts(home.ledgerPath),
            (std::set<std::string>{"active 1", "active 2", "between refreshes", "during a refresh"}));
  EXPECT_EQ(tray.ledger(), *ReceiptStore::readLedgerFile(home.ledgerPath).value());
}

// Of two readings of one log, the one of its later state wins, whichever
// process saves last.
TEST(ReceiptStoreSharing, TheReadingOfTheLaterStateOfALogWins) {
  StoreHome home;
  const fs::path log = home.claudeProjects() / "p" / "log.jsonl";
  writeFile(log, claudeExchange("L1", "one", 0));
  auto early = home.store();
  auto late = home.store();
  // `early` reads the log, then the log grows and `late` reads and saves it
  // before `early` saves.
  refreshed(early, std::nullopt, {}, [&] {
    appendFile(log, claudeExchange("L2", "two", 60));
    EXPECT_THAT(receiptPrompts(refreshed(late).report), UnorderedElementsAre("one", "two"));
  });
  EXPECT_EQ(savedPrompts(home.ledgerPath), (std::set<std::string>{"one", "two"}));
  EXPECT_THAT(receiptPrompts(refreshed(early).report), UnorderedElementsAre("one", "two"));
}

TEST(ReceiptStoreSharing, ASecondProcessWaitsForTheLockAndSaysSoAfterAboutASecond) {
  StoreHome home;
  writeFile(home.claudeProjects() / "p" / "a.jsonl", claudeExchange("A", "hello", 0));
  fs::create_directories(home.ledgerFolder);
  const fs::path release = home.dir.path() / "release";
  pid_t holder = startProgram({kClient, "hold", home.ledgerPath.string(), release.string()});
  ASSERT_TRUE(eventually([&] { return fs::exists(release.string() + ".held"); }));

  auto store = home.store();
  std::atomic<bool> saidWaiting{false};
  std::atomic<bool> done{false};
  store.setLockWaiting([&] { saidWaiting = true; });
  Expected<ImportReport> report = Error::decoding("not run");
  std::thread refreshing([&] {
    report = store.refresh({}, std::nullopt);
    done = true;
  });
  // Once the store blocks on the lock, it has said that it waits.
  const fs::path lockFile = LedgerFile::lockPath(home.ledgerPath).value();
  EXPECT_TRUE(eventually([&] { return someoneWaitsForLock(lockFile); }));
  EXPECT_TRUE(saidWaiting);
  EXPECT_FALSE(done);
  writeFile(release, "");
  refreshing.join();
  EXPECT_EQ(finishProgram(holder), 0);
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_THAT(receiptPrompts(*report), ElementsAre("hello"));
  EXPECT_EQ(savedPrompts(home.ledgerPath), std::set<std::string>{"hello"});
}

TEST(ReceiptStoreSharing, TheNextLockHolderRemovesOnlyTheTemporaryFilesOfDeadWriters) {
  StoreHome home;
  writeFile(home.claudeProjects() / "p" / "a.jsonl", claudeExchange("A", "hello", 0));
  {
    auto store = home.store();
    refreshed(store);
  }
  const std::string uuid = "0F3A2B4C-5D6E-4F70-8192-A3B4C5D6E7F8";
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {".receipts-" + uuid, true},
      {".receipts-0f3a2b4c-5d6e-4f70-8192-a3b4c5d6e7f8", false},  // not a name the store gives
      {".receipts-notes", false},
      {".receipts-" + uuid + ".bak", false},
      {".other-" + uuid, false},
      {"receipts.json.bak", false},
  };
  for (const Case& c : cases) writeFile(home.ledgerFolder / c.name, "{\"schemaVersion\":1,");

  // A refresh that saves nothing still takes the lock to read.
  auto store = home.store();
  EXPECT_EQ(refreshed(store).filesRead, 0);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(home.ledgerFolder / c.name), !c.removed) << c.name;
}

TEST(ReceiptStoreSharing, ALinkedLedgerIsReplacedAtItsTargetAndStaysALink) {
  struct Case {
    const char* name;
    std::string link;    // the link's text; "@" stands for the temporary folder
    std::string target;  // where the ledger ends up, under the temporary folder
    bool chain;          // receipts.json -> "chain" -> the target
  };
  const Case cases[] = {
      {"absolute", "@/backup/tq.json", "backup/tq.json", false},
      {"relative", "../../backup/tq.json", "backup/tq.json", false},
      {"dangling, its folder missing", "../../backup/new/tq.json", "backup/new/tq.json", false},
      {"link to a link", "chain", "backup/tq.json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreHome home;
    const fs::path log = home.claudeProjects() / "p" / "a.jsonl";
    writeFile(log, claudeExchange("A", "first", 0));
    const fs::path target = home.dir.path() / c.target;
    std::string link = c.link;
    if (link[0] == '@') link = home.dir.path().string() + link.substr(1);
    fs::create_directories(home.ledgerFolder);
    if (c.chain) fs::create_symlink(target, home.ledgerFolder / "chain");
    if (c.link.find("new") == std::string::npos) writeFile(target, R"({"schemaVersion":1,"collectorVersion":1,"sources":{}})");
    fs::create_symlink(link, home.ledgerPath);

    for (const char* prompt : {"first", "second"}) {
      if (std::string(prompt) == "second") appendFile(log, claudeExchange("B", prompt, 60));
      auto store = home.store();
      EXPECT_EQ(refreshed(store).filesRead, 1);
      ASSERT_TRUE(fs::is_symlink(home.ledgerPath));
      EXPECT_EQ(fs::read_symlink(home.ledgerPath).string(), link);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
      EXPECT_EQ(modeOf(target), 0600);
    }
    EXPECT_EQ(savedPrompts(target), (std::set<std::string>{"first", "second"}));
    EXPECT_THAT(strayFiles(target.parent_path(), "tq.json"), IsEmpty());
    EXPECT_TRUE(fs::exists(target.parent_path() / ".tq.json.lock"));
    std::set<std::string> besideTheLink = namesIn(home.ledgerFolder);
    besideTheLink.erase("chain");
    EXPECT_EQ(besideTheLink, std::set<std::string>{"receipts.json"});
  }
}

TEST(ReceiptStoreSharing, PathsThatCanNeverHoldALedgerAreRefusedBeforeAnyLogIsRead) {
  TempDir dir;
  writeFile(dir.path() / "claude" / "projects" / "p" / "a.jsonl", claudeExchange("A", "hello", 0));
  const LogLocations locations{dir.path() / "codex", dir.path() / "claude"};
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "fifo", dir.path() / "link-to-fifo");
  fs::create_directories(dir.path() / "folder");
  struct Case {
    fs::path path;
    const char* says;
  };
  const Case cases[] = {
      {"", "empty path"},
      {dir.path() / "fifo", "named pipe"},
      {dir.path() / "link-to-fifo", "named pipe"},
      {dir.path() / "folder", "folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto opened = ReceiptStore::open(c.path, locations);
    ASSERT_FALSE(opened.ok());
    EXPECT_THAT(opened.error().message, HasSubstr(c.says));

    // A store made without open() fails its refreshes the same way, at once.
    ReceiptStore store(c.path, locations, tablesOf({"1"}), std::nullopt);
    bool read = false;
    auto report = store.refresh({}, std::nullopt, [&](const ImportProgress&) { read = true; });
    ASSERT_FALSE(report.ok());
    EXPECT_THAT(report.error().message, HasSubstr(c.says));
    EXPECT_FALSE(read);
  }
}

}  // namespace
}  // namespace tq
