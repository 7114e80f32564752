/*
 * Runs a ReceiptStore against real log files in a temporary home folder and compares what a
 * refresh reports with the ledger in memory and the ledger file on disk. The usual path is to
 * write Claude or Codex logs, refresh, change a log or the ledger file, and refresh again;
 * filesRead then tells which logs were opened. Building a second store on the same ledger path
 * plays a restart, so whatever it knows must come from disk. Passing a byte budget makes files
 * read one after another, newest first, and several tests use that order to change a file between
 * listing and reading. The crash test starts this same binary again as a child and kills it while
 * it saves.
 */
#include "core/receipts/receipt_store.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

#include "core/receipts/transcript_reader.h"
#include "core/support/text.h"
#include "tests/receipts/store_fixture.h"

namespace tq {
namespace {

using namespace testing_store;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr int64_t kMarch2026 = 1772323200;  // a log file's modification time
// 2^40 bytes, far more than the logs written here, so a refresh takes the one-by-one path of a
// budget without leaving a file for later.
constexpr uint64_t kLargeBudget = uint64_t{1} << 40;


// Receipts without their shared list, for comparing two refreshes.
std::vector<Receipt> receiptsOf(const Refreshed& r) { return *r.report.receipts; }

// Gives the first match in the order of the sources, or null when no draft has the prompt. The
// pointer leads into the ledger, so it must not be used after a refresh or anything else that
// changes the sources.
const Draft* draftWithPrompt(const Ledger& ledger, std::string_view prompt) {
  for (const auto& [path, source] : ledger.sources) {
    for (const Draft& d : source.drafts) {
      if (d.prompt == prompt) return &d;
    }
  }
  return nullptr;
}

// --- The ledger file ---------------------------------------------------------

// Sets an environment variable for one scope (none: unset).
class ScopedVariable {
 public:
  // The old value is copied before the new one is set, because setenv may overwrite or move the
  // text that getenv pointed to.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  // Objects in nested scopes undo their changes in reverse order, so the outermost value is the
  // one that remains.
  ~ScopedVariable() { set(old_ ? old_->c_str() : nullptr); }

 private:
  void set(const char* value) {
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }

  // Held as a pointer and read again in the destructor, so the name must outlive the object;
  // string literals do.
  const char* name_;
  // No value means the variable was unset, which is not the same as set to an empty string: the
  // destructor removes it in the first case and puts the empty string back in the second.
  std::optional<std::string> old_;
};

TEST(ReceiptStoreFile, StandardLocationFollowsTheDataHomeOnlyWhenItIsAbsolute) {
  // HOME is fixed as well, since the three cases without an absolute data home are expected to
  // fall back to .local/share below it.
  ScopedVariable home("HOME", "/home/ada");
  const std::pair<const char*, const char*> cases[] = {
      {"/data/ada", "/data/ada/Tallyquill/receipts.json"},
      {nullptr, "/home/ada/.local/share/Tallyquill/receipts.json"},
      {"", "/home/ada/.local/share/Tallyquill/receipts.json"},
      {"relative/data", "/home/ada/.local/share/Tallyquill/receipts.json"},
  };
  for (const auto& [dataHome, expected] : cases) {
    // Lives for one pass of the loop, so each case starts from the variable as the test found it.
    // A null value unsets it.
    ScopedVariable xdg("XDG_DATA_HOME", dataHome);
    EXPECT_EQ(ReceiptStore::standardPath(), fs::path(expected)) << (dataHome ? dataHome : "unset");
  }
}

TEST(ReceiptStoreFile, FirstSaveCreatesPrivateFolderAndFileAndLeavesNoTemporaryFile) {
  StoreHome home;
  const mode_t oldMask = ::umask(0);  // the modes must not depend on the caller's umask
  auto store = home.store();

  // A refresh without a single log folder still succeeds and gives an empty list; it must not
  // create even the data folder.
  Refreshed nothing = refreshed(store);
  EXPECT_TRUE(nothing.report.receipts->empty());
  EXPECT_TRUE(nothing.report.readableProviders.empty());
  EXPECT_FALSE(fs::exists(home.dir.path() / "data")) << "nothing to save, nothing written";

  writeFile(home.claudeProjects() / "p" / "a.jsonl", claudeExchange("A", "first", 0));
  EXPECT_THAT(receiptPrompts(refreshed(store).report), ElementsAre("first"));
  appendFile(home.claudeProjects() / "p" / "a.jsonl", claudeExchange("B", "second", 60));
  // The second exchange has the later time, 60 against 0, and comes first: reports list the newest
  // receipt first.
  EXPECT_THAT(receiptPrompts(refreshed(store).report), ElementsAre("second", "first"));
  ::umask(oldMask);

  // With a umask of 0, folders and files made with the usual default modes would come out as 0777
  // and 0666. These values appear only if the store asks for private modes itself.
  EXPECT_EQ(modeOf(home.dir.path() / "data"), 0700);
  EXPECT_EQ(modeOf(home.ledgerFolder), 0700);
  EXPECT_EQ(modeOf(home.ledgerPath), 0600);
  EXPECT_THAT(strayFiles(home.ledgerFolder), IsEmpty());

  // The result has two layers: ok() is false when the file could not be read, and an ok result may
  // still hold no ledger. Both are checked before the double dereference below.
  auto onDisk = ReceiptStore::readLedgerFile(home.ledgerPath);
  ASSERT_TRUE(onDisk.ok() && onDisk->has_value());
  const Ledger& ledger = **onDisk;
  EXPECT_EQ(ledger.schemaVersion, 1);
  EXPECT_EQ(ledger.collectorVersion, kCollectorVersion);
  ASSERT_EQ(ledger.sources.size(), 1u);
  // The version is stored per source as well as for the whole ledger, which lets a later refresh
  // decide for each log whether to read it again.
  EXPECT_EQ(ledger.sources.begin()->second.collectorVersion, kCollectorVersion);
  EXPECT_EQ(ledger, store.ledger());
}

TEST(ReceiptStoreFile, LedgerThatCannotBeReadFailsEveryRefreshAndIsNeverRewritten) {
  struct Case {
    const char* name;
    std::string content;
    ErrorCode error;
  };
  // Each content breaks a different step of loading: the schema number, the JSON syntax, an empty
  // file, the type of a value, and a required key. Only the well-formed ledger with another schema
  // number gets its own error code.
  const Case cases[] = {
      {"another schema", R"({"schemaVersion":2,"collectorVersion":1,"sources":{}})", ErrorCode::kUnsupportedSchema},
      {"not JSON", "{\"schemaVersion\":1,", ErrorCode::kDecoding},
      {"empty", "", ErrorCode::kDecoding},
      {"wrong type", R"({"schemaVersion":1,"collectorVersion":"1","sources":{}})", ErrorCode::kDecoding},
      {"missing key", R"({"schemaVersion":1,"collectorVersion":1})", ErrorCode::kDecoding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreHome home;
    writeFile(home.ledgerPath, c.content);
    ::chmod(home.ledgerPath.c_str(), 0644);
    // A log that a working store would import and save.
    writeFile(home.claudeProjects() / "p" / "a.jsonl", claudeExchange("A", "hello", 0));
    // Taken besides the content because a save that wrote the same bytes again would pass a
    // comparison of bytes alone.
    const auto before = identityOf(home.ledgerPath);
    auto store = home.store();
    // Repeated on one store, since a first failure must not leave an empty ledger behind that the
    // second attempt would accept and save over the file.
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto report = store.refresh({}, std::nullopt);
      ASSERT_FALSE(report.ok());
      EXPECT_EQ(report.error().code, c.error) << report.error().message;
    }
    EXPECT_EQ(readBytes(home.ledgerPath), c.content);
    EXPECT_EQ(identityOf(home.ledgerPath), before);
    // The mode was set to 0644, unlike the 0600 a save gives, so a rewrite or a tightening of the
    // mode would show here.
    EXPECT_EQ(modeOf(home.ledgerPath), 0644);
    EXPECT_THAT(strayFiles(home.ledgerFolder), IsEmpty());
  }
}

// Makes the rename of the next save fail: the ledger's path becomes a folder
// that is not empty. Returns how to put the file back.
std::function<void()> blockLedgerPath(const fs::path& url) {
  // The real file is only moved, not copied, so it keeps its content and identity until it is put
  // back.
  const fs::path aside = url.string() + ".aside";
  fs::rename(url, aside);
  // Renaming a file onto a folder fails, so the save gets as far as its last step and breaks
  // there.
  fs::create_directory(url);
  writeFile(url / "occupied", "x");
  // Both paths are captured by value because the function returns before the closure runs. Call
  // the closure once: a second call would delete the restored ledger and then find nothing to move
  // back.
  return [url, aside] {
    fs::remove_all(url);
    fs::rename(aside, url);
  };
}

TEST(ReceiptStoreFile, FailedSaveChangesNothingAndTheNextRefreshReportsEveryReceipt) {
  StoreHome home;
  writeFile(home.claudeProjects() / "p" / "a.jsonl", claudeExchange("A", "claude prompt", 0));
  writeFile(home.codexSessions() / "b.jsonl", codexSession("B", "codex prompt", 0));
  {
    // The store lives in its own scope so that it is gone before the second one opens the same
    // ledger.
    auto first = home.store();
    EXPECT_EQ(refreshed(first).report.receipts->size(), 2u);
  }
  const std::string saved = readBytes(home.ledgerPath);

  // After a restart a new Codex log appears, and the save of its import fails.
  writeFile(home.codexSessions() / "c.jsonl", codexSession("C", "new prompt", 0));
  auto store = home.store();
  std::function<void()> unblock;
  // The progress callback runs inside the refresh, after the old ledger could still be loaded and
  // before the new one is saved. The check keeps a further call from trying to move the blocking
  // folder over the file set aside.
  auto unsaved = store.refresh({}, std::nullopt, [&](const ImportProgress&) {
    if (!unblock) unblock = blockLedgerPath(home.ledgerPath);
  });
  // It answers with what it read, and says that it was not saved.
  ASSERT_TRUE(unsaved.ok()) << unsaved.error().message;
  EXPECT_THAT(receiptPrompts(*unsaved), UnorderedElementsAre("claude prompt", "codex prompt", "new prompt"));
  // A failed save is not a failed refresh: the report is ok, and notSaved holds a message that
  // names the ledger's path.
  ASSERT_TRUE(unsaved->notSaved);
  EXPECT_THAT(*unsaved->notSaved, HasSubstr(home.ledgerPath.string()));
  // Proves that the callback ran and the path was really blocked; calling an empty function would
  // throw.
  ASSERT_TRUE(unblock);
  unblock();
  EXPECT_EQ(readBytes(home.ledgerPath), saved);
  // Memory has gone back to what the disk holds, so the unsaved import of the third log is not
  // mistaken for saved work.
  EXPECT_EQ(store.ledger(), *ReceiptStore::readLedgerFile(home.ledgerPath).value());
  EXPECT_THAT(strayFiles(home.ledgerFolder), IsEmpty());

  // The work is repeated, and the receipts of the provider that did not
  // change this time are still reported.
  Refreshed again = refreshed(store);
  // Only the new log is read. The two others still match their saved entries, and their receipts
  // come from the ledger.
  EXPECT_EQ(again.filesRead, 1);
  EXPECT_THAT(receiptPrompts(again.report), UnorderedElementsAre("claude prompt", "codex prompt", "new prompt"));
  EXPECT_EQ(store.ledger().sources.size(), 3u);
}

TEST(ReceiptStoreFile, SourcesOfAnotherCollectorVersionAreReadAgainAndTheLedgerKeepsItsOwn) {
  StoreHome home;
  const fs::path inherits = home.claudeProjects() / "p" / "inherits.jsonl";
  const fs::path current = home.codexSessions() / "current.jsonl";
  const fs::path future = home.codexSessions() / "future.jsonl";
  writeFile(inherits, claudeExchange("A", "a", 0));
  writeFile(current, codexSession("B", "b", 0));
  writeFile(future, codexSession("C", "c", 0));
  // Copied out of the store so that the text can be changed and written after that store is gone.
  Ledger ledger;
  {
    auto store = home.store();
    refreshed(store);
    ledger = store.ledger();
  }
  // An older version wrote collector version 0 for the whole ledger.
  ledger.collectorVersion = 0;
  // Without a version of its own the source takes the ledger's, which is now 0.
  ledger.sources.at(inherits.string()).collectorVersion.reset();
  // A version above the current one counts as different too; the comparison is for equality, not
  // for older.
  ledger.sources.at(future.string()).collectorVersion = kCollectorVersion + 1;
  writeFile(home.ledgerPath, encodeLedger(ledger));

  auto store = home.store();
  Refreshed r = refreshed(store);
  // The source that inherits 0 and the one a version ahead are read; the third carries
  // kCollectorVersion itself, so the ledger's 0 does not touch it.
  EXPECT_EQ(r.filesRead, 2);
  auto onDisk = ReceiptStore::readLedgerFile(home.ledgerPath);
  ASSERT_TRUE(onDisk.ok() && onDisk->has_value());
  EXPECT_EQ((*onDisk)->collectorVersion, 0);
  EXPECT_EQ((*onDisk)->sources.at(inherits.string()).collectorVersion, kCollectorVersion);
  EXPECT_EQ((*onDisk)->sources.at(current.string()).collectorVersion, kCollectorVersion);
  EXPECT_EQ((*onDisk)->sources.at(future.string()).collectorVersion, kCollectorVersion);

  // Each source now has the current version of its own, so the ledger's remaining 0 causes no
  // further reading.
  auto restarted = home.store();
  EXPECT_EQ(refreshed(restarted).filesRead, 0);
}

// A ledger from before projects were read: its drafts have no project and
// its sources the collector version before. Sources whose log is still there
// are read again and gain their project and branch; one whose log is gone
// keeps its receipt as it was, without.
TEST(ReceiptStoreFile, AnOlderLedgerGainsProjectsWhereTheLogsAreStillThere) {
  StoreHome home;
  const fs::path kept = home.claudeProjects() / "-home-dana-work-app" / "kept.jsonl";
  const fs::path gone = home.codexSessions() / "gone.jsonl";
  std::string claude = claudeExchange("A", "kept prompt", 0);
  // The 14 characters replaced are exactly "type":"user", with quotes and comma, and they are put
  // back with the folder and branch after them. Should the fixture's text change, find gives npos
  // and replace throws instead of testing an unchanged log.
  claude.replace(claude.find(R"("type":"user",)"), 14, R"("type":"user","cwd":"/home/dana/work/app","gitBranch":"main",)");
  std::string codex = codexSession("B", "gone prompt", 0);
  // The 10 characters replaced are the whole object {"id":"B"}, which comes back with a folder and
  // a git branch.
  codex.replace(codex.find(R"({"id":"B"})"), 10, R"({"id":"B","cwd":"/home/dana/notes","git":{"branch":"dev"}})");
  writeFile(kept, claude);
  writeFile(gone, codex);
  Ledger older;
  std::vector<Receipt> before;
  {
    auto store = home.store();
    before = receiptsOf(refreshed(store));
    older = store.ledger();
  }
  ASSERT_EQ(before.size(), 2u);
  // The ledger and each source go back to version 1; the one read expected below depends on
  // kCollectorVersion being different from that.
  older.collectorVersion = 1;
  for (auto& [path, source] : older.sources) {
    source.collectorVersion = 1;
    for (Draft& d : source.drafts) d.workplace = Workplace();
  }
  const std::string olderText = encodeLedger(older);
  // Checks the setup: if a project were still in the text, the receipts could show one without the
  // log having been read again.
  ASSERT_EQ(olderText.find("\"project\""), std::string::npos);
  writeFile(home.ledgerPath, olderText);
  fs::remove(gone);
  // Left beside the ledger by the first store's work; it is removed so that the next store starts
  // from the older text written above.
  fs::remove(home.ledgerFolder / ".receipts.json.snapshot");

  auto store = home.store();
  Refreshed r = refreshed(store);
  // Both sources have an old version, but only one log still exists to be read.
  EXPECT_EQ(r.filesRead, 1);
  const std::vector<Receipt> after = receiptsOf(r);
  ASSERT_EQ(after.size(), 2u);
  for (const Receipt& receipt : after) {
    // Receipts are matched by id, so a changed id would fail here even if the rest of the receipt
    // were equal.
    const auto was = std::find_if(before.begin(), before.end(), [&](const Receipt& b) { return b.id == receipt.id; });
    ASSERT_NE(was, before.end()) << receipt.id;
    if (receipt.provider == Provider::claude) {
      EXPECT_EQ(receipt, *was);
      EXPECT_EQ(receipt.workplace, Workplace("/home/dana/work/app", "main"));
    } else {
      // Everything except the workplace must survive from the ledger alone, so the expected
      // receipt is the earlier one with only that field cleared.
      Receipt expected = *was;
      expected.workplace = Workplace();
      EXPECT_EQ(receipt, expected);
      EXPECT_EQ(was->workplace, Workplace("/home/dana/notes", "dev"));  // what the log gave while it was there
    }
  }
}

TEST(ReceiptStoreFile, UnchangedLogsAreNotReadAgainAfterARestart) {
  StoreHome home;
  struct File {
    fs::path path;
    std::string content;
    int64_t seconds;
    long nanoseconds;
  };
  // The times have nanosecond parts on purpose. A saved stamp that rounded them, such as 999999999
  // up to the next full second, would no longer equal the file's, and the log would be read again.
  const File files[] = {
      {home.claudeProjects() / "p" / "a.jsonl", claudeExchange("A", "a", 0), kMarch2026, 123456789},
      {home.claudeProjects() / "p" / "b.jsonl", claudeExchange("B", "b", 0), kMarch2026, 999999999},
      {home.codexSessions() / "c.jsonl", codexSession("C", "c", 0), kMarch2026 + 1, 1},
      {home.codexArchive() / "d.jsonl", codexSession("D", "d", 0), 978307199, 500000000},
      {home.codexArchive() / "e.jsonl", codexSession("E", "e", 0), 4102444800, 987654321},
  };
  for (const File& f : files) writeFile(f.path, f.content);
  // Done before the times are set, because compressing leaves a new file under another name with a
  // time of its own.
  compress(home.codexArchive() / "e.jsonl");
  for (const File& f : files) {
    // The plain name is gone after compressing, so the time goes to the .zst file, the one whose
    // stamp counts.
    fs::path onDisk = fs::exists(f.path) ? f.path : fs::path(f.path.string() + ".zst");
    setModified(onDisk, f.seconds, f.nanoseconds);
  }

  std::vector<Receipt> before;
  {
    auto store = home.store();
    Refreshed r = refreshed(store);
    EXPECT_EQ(r.filesRead, 5);
    EXPECT_EQ(r.report.failedFiles, 0);
    before = receiptsOf(r);
  }
  const auto saved = identityOf(home.ledgerPath);
  auto store = home.store();
  Refreshed r = refreshed(store);
  EXPECT_EQ(r.filesRead, 0);
  EXPECT_EQ(receiptsOf(r), before);
  // With nothing read there is nothing to save, so the ledger file is not replaced either.
  EXPECT_EQ(identityOf(home.ledgerPath), saved);
}

// A home folder in Latin-1 and a log named in it. The file is imported like
// any other, ids made from its name are UTF-8, and later starts find it
// again, also from a ledger an earlier version wrote with the raw bytes.
TEST(ReceiptStoreFile, LogPathsThatAreNotUtf8AreImportedAndFoundAgain) {
  StoreHome home;
  // The bytes FC and E9 stand alone here, which UTF-8 does not allow. A hex escape also swallows
  // hex digits that follow it, so the next character in the literal must not be one.
  const fs::path codex = home.dir.path() / "j\xFCrgen" / ".codex";
  const fs::path log = codex / "sessions" / "2025" / "03" / "01" / "rollout-caf\xE9.jsonl";
  // Without a session row the file's name names the session.
  std::string rows = codexSession("S", "tidy up", 0);
  // Cuts the first row including its newline, which is why one is added to the position.
  rows.erase(0, rows.find('\n') + 1);
  writeFile(log, rows);
  // Builds the store by hand because its Codex folder is the oddly named one, not the fixture's.
  // Each call gives a new store on the same ledger.
  auto open = [&] { return ReceiptStore(home.ledgerPath, LogLocations{codex, home.claude}, tablesOf({"1"}), fs::path(kZstd)); };

  std::vector<Receipt> before;
  {
    auto store = open();
    Refreshed r = refreshed(store);
    EXPECT_EQ(r.filesRead, 1);
    EXPECT_EQ(r.report.failedFiles, 0);
    before = receiptsOf(r);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].prompt, "tidy up");
    // The id is the provider, the file's name without .jsonl and the turn, with the stray byte
    // escaped. The key below keeps the raw path, since it has to find the file on disk.
    EXPECT_EQ(before[0].id, "codex:rollout-caf" + text::escapeBytes("\xE9") + ":t1");
    EXPECT_EQ(sourceKeys(store.ledger()), std::set<std::string>{log.string()});
  }
  const std::string saved = readBytes(home.ledgerPath);
  EXPECT_TRUE(simdjson::validate_utf8(saved.data(), saved.size()));

  // As an earlier version left it: every escape back to its raw byte.
  for (const std::string& ledger : {saved, text::unescapeBytes(saved)}) {
    writeFile(home.ledgerPath, ledger);
    auto store = open();
    Refreshed r = refreshed(store);
    EXPECT_EQ(r.filesRead, 0);
    EXPECT_EQ(receiptsOf(r), before);
    EXPECT_EQ(sourceKeys(store.ledger()), std::set<std::string>{log.string()});
  }
}

// --- Rate versions -----------------------------------------------------------

Source sourceWithSamples(Provider provider, const std::vector<std::pair<std::string, std::string>>& samples) {
  Source source;
  source.provider = provider;
  source.collectorVersion = 1;
  Draft draft;
  // The id ends in the number of samples, so two sources of one provider with equally many samples
  // share a draft id, as the first and third do in the next test.
  draft.id = std::string(rawValue(provider)) + ":S:" + std::to_string(samples.size());
  draft.sessionID = "S";
  draft.prompt = "p";
  for (const auto& [id, version] : samples) {
    Sample s;
    s.id = id;
    s.model = provider == Provider::codex ? "gpt-5" : "claude-x";
    s.tokens.input = 1;
    s.rateVersion = version;
    draft.samples.push_back(s);
  }
  source.drafts.push_back(draft);
  return source;
}

TEST(ReceiptStoreRates, SavedRateVersionsKeepTheSmallestVersionOfEachSample) {
  StoreHome home;
  Ledger ledger;
  // Byte order would put "10" before "9"; versions compare by number.
  ledger.sources["/gone/1.jsonl"] = sourceWithSamples(Provider::codex, {{"s1", "10"}, {"s2", "9"}});
  ledger.sources["/gone/2.jsonl"] = sourceWithSamples(Provider::claude, {{"s1", "9"}, {"s2", "10"}, {"s3", "2"}});
  ledger.sources["/gone/3.jsonl"] = sourceWithSamples(Provider::codex, {{"s1", "10"}, {"s3", "10"}});
  writeFile(home.ledgerPath, encodeLedger(ledger));
  // The store gets a table for every version named in the ledger.
  auto store = home.store(kZstd, tablesOf({"2", "9", "10"}));
  refreshed(store);
  const auto versions = store.savedRateVersions();
  // s1 is seen with 10, 9 and 10 and gives 9; s2 with 9 and 10 gives 9; s3 with 2 and 10 gives 2.
  // Compared as text, "10" would win all three. The sources mix both providers, so the smallest is
  // taken across them.
  EXPECT_EQ(versions, (std::map<std::string, std::string, std::less<>>{{"s1", "9"}, {"s2", "9"}, {"s3", "2"}}));
}

TEST(ReceiptStoreRates, SamplesKeepTheTableVersionTheyWereFirstPricedWith) {
  StoreHome home;
  const fs::path log = home.claudeProjects() / "p" / "a.jsonl";
  writeFile(log, claudeExchange("A", "old", 0));
  {
    // With only table 9 known, the first prompt is priced and saved with version 9.
    auto store = home.store(kZstd, tablesOf({"9"}));
    refreshed(store);
  }
  // A newer table ships, and the log grows by one prompt.
  appendFile(log, claudeExchange("B", "new", 60));
  auto store = home.store(kZstd, tablesOf({"9", "10"}));
  Refreshed r = refreshed(store);
  // The grown log is read again as a whole, so the old sample is parsed afresh and its version has
  // to be carried over from the ledger, not chosen anew.
  EXPECT_EQ(r.filesRead, 1);
  std::map<std::string, std::string> versionByPrompt;
  for (const Receipt& receipt : *r.report.receipts) {
    ASSERT_EQ(receipt.models.size(), 1u);
    versionByPrompt[std::string(*receipt.prompt)] = receipt.models[0].rateVersion.value_or("none");
    // Input is priced at the version's number of dollars per million tokens.
    const std::string perMillion = receipt.models[0].rateVersion.value_or("0");
    // Version 9 gives (9 * 100 + 10) / 10^6 = 0.00091 dollars and version 10 gives 0.00101, so a
    // receipt that names one version but is priced with the other fails here.
    EXPECT_EQ(receipt.models[0].equivalentUSD,
              (*Decimal::parse(perMillion) * Decimal(100) + Decimal(10)).dividedByPowerOfTen(6));
  }
  EXPECT_EQ(versionByPrompt, (std::map<std::string, std::string>{{"old", "9"}, {"new", "10"}}));
  const Draft* old = draftWithPrompt(store.ledger(), "old");
  ASSERT_TRUE(old);
  // The version is also kept in the ledger itself, where the next start will look for it.
  EXPECT_EQ(old->samples.at(0).rateVersion, "9");
}

// --- Stored prompts ----------------------------------------------------------

Source sourceWithPrompts(Provider provider, const std::vector<std::string>& prompts) {
  Source source;
  source.provider = provider;
  source.collectorVersion = 1;
  int n = 0;
  for (const std::string& prompt : prompts) {
    Draft d;
    d.id = std::string(rawValue(provider)) + ":S:" + std::to_string(n);
    d.sessionID = "S";
    // Each draft is one later than the one before, so the order of the prompts is also their order
    // in time.
    d.date = 800000000 + n;
    d.prompt = prompt;
    Sample s;
    s.id = std::string(d.id) + ":call";
    s.model = provider == Provider::codex ? "gpt-5" : "claude-x";
    s.tokens.input = 1;
    s.rateVersion = "1";
    d.samples.push_back(s);
    source.drafts.push_back(d);
    ++n;
  }
  return source;
}

// Keeps the order of the drafts, and keeps a missing prompt apart from an empty one, which the
// cleaning test relies on.
std::vector<std::optional<std::string>> promptsOf(const Source& source) {
  std::vector<std::optional<std::string>> prompts;
  for (const Draft& d : source.drafts) prompts.push_back(d.prompt.optional());
  return prompts;
}

TEST(ReceiptStorePrompts, StoredCodexPromptsAreCleanedOnceOnLoad) {
  // 160 characters of which the last is a space, as a cut in the middle of a text can leave it.
  const std::string cutAtSpace = std::string(159, 'a') + " ";
  struct Case {
    std::string stored;
    std::optional<std::string> cleaned;
  };
  // Text up to the request heading is dropped and the request trimmed, so the first case becomes
  // "fix it". A file list without a request leaves an empty prompt, while a question reply leaves
  // none at all, even with blanks before it.
  const std::vector<Case> cases = {
      {"  # Files mentioned by the user:\n- a.txt\n## My request:  fix it  ", "fix it"},
      {"# Files mentioned by the user:\n- a.txt\n## My request for Codex:\nfix that", "fix that"},
      {"# Context from my IDE setup:\n## Open tabs:\n- a.txt\n## My request for Codex: explain", "explain"},
      {"# Files mentioned by the user:\n- a.txt", ""},
      {"<send_user_message_question_reply>yes", std::nullopt},
      {" \n<send_user_message_question_reply>yes", std::nullopt},
      // Stored prompts were trimmed before being cut; trimming again would
      // change what an earlier import reported.
      {cutAtSpace, cutAtSpace},
      {"plain words", "plain words"},
  };
  StoreHome home;
  std::vector<std::string> stored;
  std::vector<std::optional<std::string>> expected;
  for (const Case& c : cases) {
    stored.push_back(c.stored);
    expected.push_back(c.cleaned);
  }
  // Has the same headings as the Codex cases but is stored under Claude, where it must stay as it
  // is: the cleaning depends on the provider.
  const std::string headed = "# Files mentioned by the user:\n## My request: keep";
  Ledger ledger;
  ledger.sources["/gone/codex.jsonl"] = sourceWithPrompts(Provider::codex, stored);
  ledger.sources["/gone/claude.jsonl"] = sourceWithPrompts(Provider::claude, {headed});
  writeFile(home.ledgerPath, encodeLedger(ledger));

  auto store = home.store();
  Refreshed r = refreshed(store);
  EXPECT_EQ(promptsOf(store.ledger().sources.at("/gone/codex.jsonl")), expected);
  EXPECT_EQ(promptsOf(store.ledger().sources.at("/gone/claude.jsonl")),
            (std::vector<std::optional<std::string>>{headed}));
  // The cleaned prompts are saved although no log was read; otherwise each start would have to
  // clean them again.
  EXPECT_EQ(*ReceiptStore::readLedgerFile(home.ledgerPath).value(), store.ledger());
  std::set<std::string> prompts;
  for (const Receipt& receipt : *r.report.receipts) prompts.insert(receipt.prompt.value_or("<none>"));
  EXPECT_TRUE(prompts.count("fix it") && prompts.count(cutAtSpace) && prompts.count(headed));
  EXPECT_FALSE(prompts.count(cases[0].stored));

  // Clean prompts stay as they are: a restart rewrites nothing.
  const auto saved = identityOf(home.ledgerPath);
  auto restarted = home.store();
  refreshed(restarted);
  EXPECT_EQ(identityOf(home.ledgerPath), saved);
  EXPECT_EQ(restarted.ledger(), store.ledger());
}

// --- Finding log files -------------------------------------------------------

TEST(ReceiptStoreFile, SavesKeepTheTextOfUntouchedSourcesAndRewriteWhatChangedInMemory) {
  StoreHome home;
  Ledger ledger;
  ledger.sources["/gone/kept.jsonl"] = sourceWithPrompts(Provider::claude, {"kept"});
  // Drafts in parse order, as older versions stored them: sorted on load.
  Source unsorted = sourceWithPrompts(Provider::claude, {"a", "b", "c"});
  // The dates now run backwards, c, b, a, and loading has to turn them round. The source thereby
  // differs from its text on disk and must be written anew.
  std::reverse(unsorted.drafts.begin(), unsorted.drafts.end());
  ledger.sources["/gone/unsorted.jsonl"] = unsorted;
  // Written before checksums (a text with one would be refused as damaged).
  std::string text = withoutChecksum(encodeLedger(ledger));
  const std::string keptKey = R"("/gone/kept.jsonl":{)";
  // Adds a key that the ledger's types do not hold. Encoding the source again would lose it, so it
  // can come through a save only as copied text.
  text.insert(text.find(keptKey) + keptKey.size(), R"("future":[1],)");
  writeFile(home.ledgerPath, text);
  // This new log gives the refresh something to import and therefore a reason to save.
  writeFile(home.claudeProjects() / "p" / "new.jsonl", claudeExchange("A", "new", 0));

  auto store = home.store();
  refreshed(store);
  const std::string saved = readBytes(home.ledgerPath);
  EXPECT_NE(saved, text);
  // The saved file now mixes copied and freshly encoded text, so it is read back as a whole to
  // show that the parts still make one valid ledger.
  EXPECT_EQ(*ReceiptStore::readLedgerFile(home.ledgerPath).value(), store.ledger());
  EXPECT_NE(saved.find(R"("future":[1])"), std::string::npos);  // copied, not encoded again
  EXPECT_EQ(promptsOf(store.ledger().sources.at("/gone/unsorted.jsonl")),
            (std::vector<std::optional<std::string>>{"a", "b", "c"}));
}

TEST(ReceiptStoreDiscovery, ReadsOnlyTheLogFilesOfEachAssistant) {
  StoreHome home;
  const fs::path day = home.codexSessions() / "2026" / "03";
  writeFile(day / "a.jsonl", codexSession("A", "A", 0));
  // A plain log beats its compressed twin, whatever the twin holds.
  writeFile(day / "b.jsonl", codexSession("WRONG", "WRONG", 0));
  // Compressing takes the plain file away, and the next statement writes it again with other
  // content. Had the twin been read, the prompt WRONG would appear.
  compress(day / "b.jsonl");
  writeFile(day / "b.jsonl", codexSession("B", "B", 0));
  // Compressed logs are read through zstd; the session is named after the
  // plain file name when the log does not name it.
  std::string unnamed = codexSession("ignored", "C", 0);
  unnamed.erase(0, unnamed.find('\n') + 1);
  writeFile(home.codexArchive() / "c.jsonl", unnamed);
  compress(home.codexArchive() / "c.jsonl");
  // A folder is a folder, whatever its name.
  writeFile(home.codexSessions() / "folder.jsonl" / "z.jsonl", codexSession("Z", "Z", 0));
  writeFile(home.claudeProjects() / "p" / "d.jsonl", claudeExchange("D", "D", 0));
  writeFile(home.claudeProjects() / "p" / "e.jsonl", claudeExchange("E", "claude never compresses", 0));
  // Leaves only a .zst file in the Claude folder. Compressed logs count for Codex alone, so this
  // one is neither imported nor counted as failed.
  compress(home.claudeProjects() / "p" / "e.jsonl");
  // Hidden entries, other files, symbolic links and a FIFO are skipped.
  writeFile(home.codexSessions() / ".hidden.jsonl", codexSession("H1", "hidden", 0));
  writeFile(home.codexSessions() / ".cache" / "f.jsonl", codexSession("H2", "hidden", 0));
  writeFile(home.claudeProjects() / ".git" / "g.jsonl", claudeExchange("H3", "hidden", 0));
  writeFile(home.codexSessions() / "notes.txt", codexSession("N1", "not a log", 0));
  writeFile(home.codexSessions() / "x.json", codexSession("N2", "not a log", 0));
  writeFile(home.dir.path() / "outside" / "o.jsonl", codexSession("O", "outside", 0));
  // Points back to its parent folder, so a search that followed links would go round in circles.
  fs::create_directory_symlink("..", day / "loop");
  fs::create_directory_symlink(home.dir.path() / "outside", home.codexSessions() / "linked");
  fs::create_symlink(day / "a.jsonl", home.codexSessions() / "link.jsonl");
  // Opening a FIFO for reading blocks until a writer comes, so a search that took it for a log
  // would hang the test.
  ASSERT_EQ(::mkfifo((home.claudeProjects() / "fifo.jsonl").c_str(), 0600), 0);

  auto store = home.store();
  Refreshed r = refreshed(store);
  EXPECT_EQ(r.report.failedFiles, 0);
  EXPECT_EQ(r.report.readableProviders, (std::set<Provider>{Provider::codex, Provider::claude}));
  // The compressed log is listed under its plain name without .zst, so its key stays the same
  // whether or not the log is compressed.
  EXPECT_EQ(sourceKeys(store.ledger()),
            (std::set<std::string>{(day / "a.jsonl").string(), (day / "b.jsonl").string(),
                                   (home.codexArchive() / "c.jsonl").string(),
                                   (home.codexSessions() / "folder.jsonl" / "z.jsonl").string(),
                                   (home.claudeProjects() / "p" / "d.jsonl").string()}));
  EXPECT_THAT(receiptPrompts(r.report), UnorderedElementsAre("A", "B", "C", "Z", "D"));
  const Source& c = store.ledger().sources.at((home.codexArchive() / "c.jsonl").string());
  ASSERT_EQ(c.drafts.size(), 1u);
  EXPECT_EQ(c.drafts[0].id, "codex:c:t1");
  // The stamp is the compressed file's.
  struct stat st;
  ASSERT_EQ(::lstat((home.codexArchive() / "c.jsonl.zst").c_str(), &st), 0);
  EXPECT_EQ(c.stamp.inode, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(c.stamp.bytes, static_cast<uint64_t>(st.st_size));
}

TEST(ReceiptStoreDiscovery, CompressedLogsWithoutZstdFailOnEveryRefresh) {
  StoreHome home;
  writeFile(home.codexSessions() / "a.jsonl", codexSession("A", "compressed", 0));
  compress(home.codexSessions() / "a.jsonl");
  writeFile(home.codexSessions() / "b.jsonl", codexSession("B", "plain", 0));
  // No zstd program is given to this store.
  auto store = home.store(std::nullopt);
  // Without a budget, then with one: the two ways of reading agree.
  for (std::optional<uint64_t> budget : {std::optional<uint64_t>(), std::optional<uint64_t>(kLargeBudget)}) {
    Refreshed r = refreshed(store, budget);
    EXPECT_EQ(r.report.failedFiles, 1);
    EXPECT_THAT(receiptPrompts(r.report), ElementsAre("plain"));
  }
  // The one file read is the compressed log again. It fails without leaving an entry in the
  // ledger, so each refresh retries it, while the plain log is known by now.
  EXPECT_EQ(refreshed(store).filesRead, 1);
  EXPECT_EQ(sourceKeys(store.ledger()), (std::set<std::string>{(home.codexSessions() / "b.jsonl").string()}));
}

TEST(ReceiptStoreDiscovery, UnreadableFoldersAndFilesAreCountedAndTheRestIsImported) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  StoreHome home;
  writeFile(home.claudeProjects() / "locked" / "x.jsonl", claudeExchange("X", "x", 0));
  writeFile(home.codexSessions() / "secret.jsonl", codexSession("S", "s", 0));
  writeFile(home.codexSessions() / "open.jsonl", codexSession("O", "open", 0));
  ::chmod((home.claudeProjects() / "locked").c_str(), 0);
  ::chmod((home.codexSessions() / "secret.jsonl").c_str(), 0);
  auto store = home.store();
  Refreshed r = refreshed(store);
  // One for the folder that cannot be listed and one for the file that cannot be opened. The log
  // inside the folder is not counted, since its name is never seen.
  EXPECT_EQ(r.report.failedFiles, 2);
  EXPECT_THAT(receiptPrompts(r.report), ElementsAre("open"));
}

TEST(ReceiptStoreDiscovery, FilesThatChangeBetweenListingAndReadingCountAsFailed) {
  struct Case {
    const char* name;
    bool compressed;
    // Gets the file to change and a second path, a valid log, which the link case uses as its
    // target.
    std::function<void(const fs::path& victim, const fs::path& other)> change;
  };
  // The FIFO cases would hang if the file were opened without care, and the link case would import
  // a good log under a wrong name if the link were followed.
  const Case cases[] = {
      {"vanished", false, [](const fs::path& v, const fs::path&) { fs::remove(v); }},
      {"became a folder", false, [](const fs::path& v, const fs::path&) { fs::remove(v); fs::create_directory(v); }},
      {"became a FIFO", false, [](const fs::path& v, const fs::path&) { fs::remove(v); ::mkfifo(v.c_str(), 0600); }},
      {"became a link", false, [](const fs::path& v, const fs::path& o) { fs::remove(v); fs::create_symlink(o, v); }},
      {"compressed, vanished", true, [](const fs::path& v, const fs::path&) { fs::remove(v); }},
      {"compressed, became a FIFO", true,
       [](const fs::path& v, const fs::path&) { fs::remove(v); ::mkfifo(v.c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreHome home;
    const fs::path first = home.codexSessions() / "first.jsonl";
    fs::path victim = home.codexSessions() / "victim.jsonl";
    writeFile(first, codexSession("F", "first", 0));
    writeFile(victim, codexSession("V", "victim", 0));
    if (c.compressed) {
      compress(victim);
      victim += ".zst";
    }
    setModified(first, kMarch2026 + 1);  // read first, newest first
    setModified(victim, kMarch2026);
    auto store = home.store();
    bool changed = false;
    // With a budget files are read one after another, so the change lands
    // between the listing and the read of the victim.
    Refreshed r = refreshed(store, kLargeBudget, {}, [&] {
      if (!changed) c.change(victim, first);
      changed = true;
    });
    // An attempt counts as a read even when it fails, so the victim is included.
    EXPECT_EQ(r.filesRead, 2);
    EXPECT_EQ(r.report.failedFiles, 1);
    EXPECT_THAT(receiptPrompts(r.report), ElementsAre("first"));
    // The failed file gets no entry, not even an empty one, so a later refresh will try it again.
    EXPECT_EQ(sourceKeys(store.ledger()), (std::set<std::string>{first.string()}));
  }
}

TEST(ReceiptStoreDiscovery, ALogReplacedBetweenListingAndReadingKeepsWhatWasReadUnderItsOwnStamp) {
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    StoreHome home;
    const fs::path first = home.codexSessions() / "first.jsonl";
    fs::path victim = home.codexSessions() / "victim.jsonl";
    fs::path replacement = home.dir.path() / "replacement.jsonl";
    writeFile(first, codexSession("F", "first", 0));
    writeFile(victim, codexSession("V", "before", 0));
    writeFile(replacement, codexSession("V", "after, a longer prompt", 0));
    if (compressed) {
      compress(victim);
      compress(replacement);
      victim += ".zst";
      replacement += ".zst";
    }
    setModified(first, kMarch2026 + 1);  // read first, newest first
    setModified(victim, kMarch2026);
    // The replacement is older than the file it replaces. A check for newer files would miss it,
    // so stamps have to be compared for equality.
    setModified(replacement, kMarch2026 - 60);
    const fs::path original = home.dir.path() / "original";
    // A second name keeps the listed file alive after the rename below, with the same inode, size
    // and time, so that it can be put back later exactly as it was listed.
    fs::create_hard_link(victim, original);
    auto store = home.store();
    bool replaced = false;
    // With a budget files are read one after another: the rename lands
    // between the listing and the read of the victim.
    refreshed(store, kLargeBudget, {}, [&] {
      if (!replaced) fs::rename(replacement, victim);
      replaced = true;
    });
    // What was read is saved under its own stamp; zstd reads by name, so a
    // compressed file that changed meanwhile is not saved at all this time.
    auto saved = store.ledger().sources.find(home.codexSessions() / "victim.jsonl");
    if (compressed) {
      EXPECT_EQ(saved, store.ledger().sources.end());
    } else {
      ASSERT_NE(saved, store.ledger().sources.end());
      // The path now leads to the replacement, so the saved stamp must be that of the file
      // actually opened and not the one taken while listing.
      EXPECT_EQ(saved->second.stamp, stampOfPath(victim.string()));
    }
    // The listed file comes back in its listed state: it is read, as nothing
    // was saved under that stamp.
    fs::rename(original, victim);
    // Had the new content been saved under the listed stamp, the restored file would look
    // unchanged and the prompt "before" would not come back.
    EXPECT_THAT(receiptPrompts(refreshed(store).report), UnorderedElementsAre("first", "before"));
  }
}

// --- The byte budget ---------------------------------------------------------

TEST(ReceiptStoreBudget, ReadsNewestFirstAndLeavesWhatDoesNotFitForLater) {
  struct File {
    const char* name;
    size_t bytes;
    int64_t age;  // seconds before kMarch2026
  };
  // What one refresh is expected to do: the names that are new in the ledger afterwards, and how
  // many files are left for later.
  struct Step {
    std::set<std::string> read;
    int64_t remaining;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    uint64_t budget;
    std::vector<Step> steps;
  };
  const std::vector<File> three = {{"big", 80, 0}, {"mid", 50, 1}, {"small", 10, 2}};
  // With a budget of 100, big takes 80 and leaves 20; mid needs 50 and is passed over, small needs
  // 10 and fits, so one file remains and is read by the next refresh. With 10, big is read alone
  // although it is larger, which guarantees progress. The 140 of the fourth case is the exact sum,
  // 80 + 50 + 10, and still fits.
  const Case cases[] = {
      {"a later smaller file still fits", three, 100, {{{"big", "small"}, 1}, {{"mid"}, 0}, {{}, 0}}},
      {"the first file is read even beyond the budget", three, 10,
       {{{"big"}, 2}, {{"mid"}, 1}, {{"small"}, 0}, {{}, 0}}},
      {"a zero budget reads one file per refresh", three, 0, {{{"big"}, 2}, {{"mid"}, 1}, {{"small"}, 0}}},
      {"everything fits", three, 140, {{{"big", "mid", "small"}, 0}, {{}, 0}}},
      {"equal times go by path", {{"b", 50, 0}, {"a", 50, 0}, {"c", 50, 0}}, 100,
       {{{"a", "b"}, 1}, {{"c"}, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreHome home;
    for (const File& f : c.files) {
      const fs::path path = home.claudeProjects() / (std::string(f.name) + ".jsonl");
      // Blank files give no receipts, but each one read still gets an entry in the ledger, and the
      // test detects reads by those entries.
      writeFile(path, blankContent(f.bytes));
      setModified(path, kMarch2026 - f.age);
    }
    auto store = home.store();
    for (const Step& step : c.steps) {
      const std::set<std::string> before = sourceKeys(store.ledger());
      // Each step is one more refresh of the same store; files read in earlier steps are unchanged
      // and must not use up the budget again.
      Refreshed r = refreshed(store, c.budget);
      std::set<std::string> read;
      for (const std::string& key : sourceKeys(store.ledger())) {
        if (!before.count(key)) read.insert(fs::path(key).stem().string());
      }
      EXPECT_EQ(read, step.read);
      EXPECT_EQ(r.filesRead, static_cast<int64_t>(step.read.size()));
      EXPECT_EQ(r.report.remainingFiles, step.remaining);
    }
  }
}

TEST(ReceiptStoreBudget, FilesAboveTheLimitAreSkippedOnlyWithABudget) {
  StoreHome home;
  const fs::path huge = home.claudeProjects() / "huge.jsonl";
  // A valid log that is then stretched to 70,000,000 bytes; the added part reads as zero bytes.
  writeFile(huge, claudeExchange("H", "huge", 0));
  // Sparse: the size costs nothing on disk.
  ASSERT_EQ(::truncate(huge.c_str(), 70000000), 0);
  writeFile(home.claudeProjects() / "small.jsonl", claudeExchange("S", "small", 0));

  auto store = home.store();
  for (int attempt = 0; attempt < 2; ++attempt) {
    Refreshed r = refreshed(store, ReceiptStore::kApplicationByteBudget);
    EXPECT_EQ(r.report.oversizedFiles, 1);
    // The oversized file is counted in both attempts but not read. The small one is read in the
    // first and already known in the second.
    EXPECT_EQ(r.filesRead, attempt == 0 ? 1 : 0);
    EXPECT_THAT(receiptPrompts(r.report), ElementsAre("small"));
  }

  Refreshed whole = refreshed(store);
  EXPECT_EQ(whole.report.oversizedFiles, 0);
  EXPECT_EQ(whole.filesRead, 1);
  EXPECT_EQ(store.ledger().sources.at(huge.string()).stamp.bytes, 70000000u);
  // The receipt at the start of the huge file is found in spite of the zero bytes that follow it.
  EXPECT_THAT(receiptPrompts(whole.report), UnorderedElementsAre("small", "huge"));
}

// --- Importing -----------------------------------------------------------------

TEST(ReceiptStoreImport, ABrokenRewriteKeepsTheOldSourceAndANewBrokenFileIsStoredEmpty) {
  StoreHome home;
  const fs::path log = home.claudeProjects() / "a.jsonl";
  writeFile(log, claudeExchange("A", "kept", 0));
  auto store = home.store();
  refreshed(store);
  // A copy, because the next refresh may replace the entry in the store.
  const Source old = store.ledger().sources.at(log.string());

  // No line of the new content can be used, so storing it would wipe out a receipt that the ledger
  // still has.
  writeFile(log, "garbage\n{not json\n");
  // Two malformed lines: one is no JSON, the other is JSON but not an object. The empty line is
  // not counted.
  writeFile(home.claudeProjects() / "new.jsonl", "garbage\n[1]\n\n");
  Refreshed r = refreshed(store);
  EXPECT_EQ(r.report.failedFiles, 1);
  EXPECT_EQ(store.ledger().sources.at(log.string()), old);
  EXPECT_THAT(receiptPrompts(r.report), ElementsAre("kept"));
  const Source& fresh = store.ledger().sources.at((home.claudeProjects() / "new.jsonl").string());
  EXPECT_TRUE(fresh.drafts.empty());
  EXPECT_EQ(fresh.malformed, 2);
  EXPECT_EQ(r.report.malformedLines, 2);

  // The broken file is tried again; the empty one is not.
  Refreshed again = refreshed(store);
  // The kept source still has the stamp of the old content, so the rewritten file looks changed at
  // every refresh. The file without receipts was stored with its own stamp and is left alone.
  EXPECT_EQ(again.filesRead, 1);
  EXPECT_EQ(again.report.failedFiles, 1);
  // The count comes from the stored source, as that file was not read this time.
  EXPECT_EQ(again.report.malformedLines, 2);
}

TEST(ReceiptStoreImport, UnchangedLogsCostNoReadNoSaveAndBillingAloneOnlyReprices) {
  StoreHome home;
  writeFile(home.claudeProjects() / "p" / "a.jsonl", claudeExchange("A", "claude", 0));
  writeFile(home.codexSessions() / "b.jsonl", codexSession("B", "codex", 0));
  auto store = home.store();
  Refreshed first = refreshed(store);
  const auto saved = identityOf(home.ledgerPath);

  Refreshed same = refreshed(store);
  EXPECT_EQ(same.filesRead, 0);
  // Compares the pointers to the lists, not the receipts in them.
  EXPECT_EQ(same.report.receipts, first.report.receipts) << "the same list, not reconciled again";
  EXPECT_EQ(identityOf(home.ledgerPath), saved);

  // Billing preferences are passed to a refresh and are not part of the ledger, so a change must
  // give new receipts without reading a log or saving.
  BillingPreferences billing;
  billing.defaults[Provider::claude] = Billing::subscription;
  Refreshed repriced = refreshed(store, std::nullopt, billing);
  EXPECT_EQ(repriced.filesRead, 0);
  EXPECT_EQ(identityOf(home.ledgerPath), saved);
  ASSERT_EQ(repriced.report.receipts->size(), 2u);
  for (const Receipt& r : *repriced.report.receipts) {
    EXPECT_EQ(r.billing, r.provider == Provider::claude ? Billing::subscription : Billing::unknown);
  }
  // The same preferences again give the same list, so the receipts are made anew only when
  // something that goes into them has changed.
  EXPECT_EQ(refreshed(store, std::nullopt, billing).report.receipts, repriced.report.receipts);
}

TEST(ReceiptStoreImport, AppendingToOneLogReadsOnlyThatLog) {
  StoreHome home;
  const fs::path logs[] = {home.claudeProjects() / "a.jsonl", home.claudeProjects() / "b.jsonl",
                           home.codexSessions() / "c.jsonl"};
  writeFile(logs[0], claudeExchange("A", "a", 0));
  writeFile(logs[1], claudeExchange("B", "b", 0));
  writeFile(logs[2], codexSession("C", "c", 0));
  auto store = home.store();
  refreshed(store);
  // A full copy, so that the entries of the untouched logs can be compared after the refresh.
  const Ledger before = store.ledger();

  appendFile(logs[1], claudeExchange("B2", "b2", 60));
  Refreshed r = refreshed(store);
  EXPECT_EQ(r.filesRead, 1);
  EXPECT_EQ(r.report.failedFiles + r.report.remainingFiles + r.report.oversizedFiles, 0);
  EXPECT_EQ(store.ledger().sources.at(logs[0].string()), before.sources.at(logs[0].string()));
  EXPECT_EQ(store.ledger().sources.at(logs[2].string()), before.sources.at(logs[2].string()));
  // The log is read whole again and its entry replaced: it holds the old and the new exchange once
  // each.
  EXPECT_EQ(store.ledger().sources.at(logs[1].string()).drafts.size(), 2u);
  EXPECT_THAT(receiptPrompts(r.report), UnorderedElementsAre("a", "b", "b2", "c"));
}

TEST(ReceiptStoreImport, ParallelAndSerialImportsGiveTheSameLedger) {
  StoreHome home;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "s" + std::to_string(i);
    // Sessions 0 to 2 go to the live folder and 3 to 5 to the archive; the odd ones are
    // compressed, so both folders hold both kinds.
    const fs::path path = (i < 3 ? home.codexSessions() : home.codexArchive()) / (name + ".jsonl");
    writeFile(path, codexSession(name, "codex " + name, i * 10, 100 + i));
    if (i % 2) compress(path);
  }
  for (int i = 0; i < 5; ++i) {
    const std::string name = "c" + std::to_string(i);
    std::string content = claudeExchange(name, "claude " + name, i * 10);
    // One broken line among good ones, so that the count of malformed lines is compared too.
    if (i == 3) content += "{broken\n";
    writeFile(home.claudeProjects() / "p" / (name + ".jsonl"), content);
  }
  auto parallel = ReceiptStore(home.dir.path() / "parallel.json", LogLocations{home.codex, home.claude},
                               tablesOf({"1"}), fs::path(kZstd));
  // The second store reads the same logs but has its own ledger file, so it cannot profit from
  // what the first one saved.
  auto serial = ReceiptStore(home.dir.path() / "serial.json", LogLocations{home.codex, home.claude},
                             tablesOf({"1"}), fs::path(kZstd));
  Refreshed a = refreshed(parallel);
  Refreshed b = refreshed(serial, kLargeBudget);
  EXPECT_EQ(a.filesRead, 11);
  EXPECT_EQ(parallel.ledger(), serial.ledger());
  EXPECT_EQ(receiptsOf(a), receiptsOf(b));
  EXPECT_EQ(a.report.malformedLines, 1);
  // Six Codex and five Claude logs may finish in a different order when read in parallel; equal
  // bytes show that this order does not reach the file.
  EXPECT_EQ(readBytes(home.dir.path() / "parallel.json"), readBytes(home.dir.path() / "serial.json"));
}

// A terminal command's store takes its ledger in memory apart to make the
// receipts; what it reports and saves is what any store would, and should
// it be used again it reads the ledger first.
TEST(ReceiptStoreImport, AReceiptsOnlyStoreReportsAndSavesWhatAnyStoreWould) {
  StoreHome home;
  const fs::path codexLog = home.codexSessions() / "s.jsonl";
  writeFile(codexLog, codexSession("s", "codex s", 0, 100));
  writeFile(home.codexSessions() / "t.jsonl", codexSession("t", "codex t", 20, 101));
  compress(home.codexSessions() / "t.jsonl");
  const fs::path claudeLog = home.claudeProjects() / "p" / "c.jsonl";
  writeFile(claudeLog, claudeExchange("c", "claude c", 0) + "{broken\n");
  // Stores that differ only in the name of their ledger file, so both import the same logs for
  // themselves.
  auto storeAt = [&](const char* name) {
    return ReceiptStore(home.dir.path() / name, LogLocations{home.codex, home.claude}, tablesOf({"1"}),
                        fs::path(kZstd));
  };
  auto any = storeAt("any.json");
  auto only = storeAt("only.json");
  only.setReceiptsOnly(true);
  // The first round imports everything; the second adds to logs whose entries the receipts-only
  // store no longer has in memory and must load again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) {
      appendFile(claudeLog, claudeExchange("c2", "claude c2", 60));
      appendFile(codexLog, codexSession("s", "codex s2", 30, 100));
    }
    Refreshed a = refreshed(any);
    Refreshed b = refreshed(only);
    EXPECT_EQ(receiptsOf(a), receiptsOf(b));
    EXPECT_EQ(a.report.malformedLines, b.report.malformedLines);
    EXPECT_EQ(readBytes(home.dir.path() / "any.json"), readBytes(home.dir.path() / "only.json"));
    // Asked before ledger() is called, since that call loads the ledger and would change the
    // answer.
    EXPECT_FALSE(only.holdsLedger());
  }
  // Reads the ledger back from disk, which is why the next check finds it held again.
  EXPECT_EQ(only.ledger(), any.ledger());
  EXPECT_TRUE(only.holdsLedger());
}

// What a receipts-only refresh leaves of the ledger is no ledger: when the
// file cannot be read again (another program spoilt it), the ledger asked
// for is empty, not those remains, and the next refresh fails.
TEST(ReceiptStoreImport, ALedgerTakenApartThatCannotBeReadAgainIsEmpty) {
  StoreHome home;
  writeFile(home.claudeProjects() / "p" / "c.jsonl", claudeExchange("c", "claude c", 0));
  auto store = home.store();
  store.setReceiptsOnly(true);
  EXPECT_EQ(receiptPrompts(refreshed(store).report), std::vector<std::string>{"claude c"});
  ASSERT_FALSE(store.holdsLedger());
  writeFile(home.ledgerPath, "not a ledger");
  // Asking for the ledger returns a plain value and cannot report an error, so the spoilt file
  // shows only as an empty ledger here and as a failed refresh below.
  EXPECT_TRUE(store.ledger().sources.empty());
  EXPECT_FALSE(store.holdsLedger());
  EXPECT_FALSE(store.refresh({}, std::nullopt).ok());
}

// Logs are read as streams: a line above the line limit is counted as
// malformed without being held, in a plain file as in a compressed one, and
// the rest of the log still counts; a compressed stream that breaks off is a
// failed file, never half a log.
TEST(ReceiptStoreImport, LongLinesAreCountedAndBrokenStreamsFail) {
  StoreHome home;
  // A complete JSON row of more than 5000 characters, above the limit of 4096 set below, so that
  // only its length makes it malformed.
  const std::string longLine = R"({"timestamp":")" + stampText(1) + R"(","type":"response_item","payload":{"text":")" +
                               std::string(5000, 'x') + "\"}}\n";
  auto withLongLine = [&](const std::string& id) {
    std::string session = codexSession(id, "long", 0);
    // Goes in after the session row, so that usable rows stand on both sides of it.
    return session.insert(session.find('\n') + 1, longLine);
  };
  writeFile(home.codexSessions() / "plain-long.jsonl", withLongLine("P"));
  writeFile(home.codexSessions() / "packed-long.jsonl", withLongLine("Q"));
  compress(home.codexSessions() / "packed-long.jsonl");
  // Half of a compressed log: zstd reads what it can, then fails.
  std::string many;
  // Many sessions make the compressed file long enough that a cut in the middle can leave readable
  // rows, which must not be imported.
  for (int i = 0; i < 400; ++i) many += codexSession("C", "cut " + std::to_string(i), i * 3) + longLine;
  writeFile(home.codexSessions() / "cut.jsonl", many);
  compress(home.codexSessions() / "cut.jsonl");
  const fs::path cut = home.codexSessions() / "cut.jsonl.zst";
  fs::resize_file(cut, fs::file_size(cut) / 2);

  for (std::optional<uint64_t> budget : {std::optional<uint64_t>(), std::optional<uint64_t>(kLargeBudget)}) {
    SCOPED_TRACE(budget ? "with a budget" : "without one");
    // Each pass has its own ledger file, so the second pass reads the logs again and does not take
    // them from the first.
    ReceiptStore store(home.ledgerFolder / (budget ? "budget.json" : "all.json"), LogLocations{home.codex, home.claude},
                       tablesOf({"1"}), fs::path(kZstd));
    store.setLineLimit(4096);
    Refreshed r = refreshed(store, budget);
    // The cut log is the one failure. The two malformed lines are the long ones of the plain and
    // the packed log; those in the cut log do not count, as nothing of it is kept.
    EXPECT_EQ(r.report.failedFiles, 1);
    EXPECT_EQ(r.report.malformedLines, 2);
    EXPECT_THAT(receiptPrompts(r.report), UnorderedElementsAre("long", "long"));
    // A log with a skipped line may lack part of its usage, so its receipts are marked as
    // incomplete.
    for (const Receipt& receipt : *r.report.receipts) EXPECT_TRUE(receipt.incomplete);
  }
}

// --- Processes -----------------------------------------------------------------

TEST(ReceiptStoreChildren, ZstdChildrenAndDescriptorsNeverOutliveARefresh) {
  StoreHome home;
  writeFile(home.codexSessions() / "good.jsonl", codexSession("G", "good", 0));
  compress(home.codexSessions() / "good.jsonl");
  writeFile(home.codexSessions() / "corrupt.jsonl.zst", "this is not zstd data\n");
  // Small when compressed, beyond the per-file limit when decompressed.
  const std::string big = (home.codexSessions() / "big.jsonl.zst").string();
  // 70,000,000 spaces shrink to a small file, so the size on disk gives no warning and the limit
  // has to be applied while decompressing.
  ASSERT_EQ(runProgram({"/bin/sh", "-c",
                        "head -c 70000000 /dev/zero | tr '\\0' ' ' | " + std::string(kZstd) + " -q -o '" + big + "'"}),
            0);

  struct Pass {
    const char* name;
    std::optional<uint64_t> budget;
    int64_t oversized;
  };
  // The first two passes stop zstd in the middle of its output; the last lets it run to the end,
  // where blank content is a good log without receipts.
  const Pass passes[] = {
      {"with a budget", ReceiptStore::kApplicationByteBudget, 1},
      {"again with a budget", ReceiptStore::kApplicationByteBudget, 1},
      {"without a budget", std::nullopt, 0},
  };
  auto store = home.store();
  // Counted before the first refresh, when the ledger is not open yet; this is why one more is
  // expected afterwards.
  const int descriptors = openDescriptorCount();
  for (const Pass& pass : passes) {
    SCOPED_TRACE(pass.name);
    Refreshed r = refreshed(store, pass.budget);
    EXPECT_EQ(r.report.failedFiles, 1);
    EXPECT_EQ(r.report.oversizedFiles, pass.oversized);
    EXPECT_TRUE(childProcesses().empty());
    errno = 0;
    // With WNOHANG a running child would give 0 and a finished one its process id. Only -1 with
    // ECHILD means that no child is left, not even one waiting to be collected.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(openDescriptorCount(), descriptors + 1) << "only the ledger file, which the store keeps open";
  }
  EXPECT_THAT(receiptPrompts(refreshed(store).report), ElementsAre("good"));
  // Stored by the pass without a budget, under its plain name and without receipts.
  EXPECT_TRUE(store.ledger().sources.count(home.codexSessions().string() + "/big.jsonl"));
}

// The child side of the test below: saves the ledger over and over (a log
// grows by one prompt before each refresh) until it is killed.
[[noreturn]] void saveUntilKilled(const fs::path& dir, pid_t parent) {
  // Must name the same ledger file as the parent's StoreHome, since the parent watches it. No zstd
  // is given, so a kill leaves no grandchildren behind.
  ReceiptStore store(dir / "data" / "Tallyquill" / "receipts.json", LogLocations{dir / "codex", dir / "claude"},
                     tablesOf({"1"}), std::nullopt);
  const fs::path grow = dir / "claude" / "projects" / "grow.jsonl";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Ends when the parent dies, as the child then gets another parent, and after 60 seconds at the
  // latest, so a failed test leaves no process running.
  for (int i = 0; ::getppid() == parent && std::chrono::steady_clock::now() < deadline; ++i) {
    // The stream is a temporary that closes at the end of the statement, so the new row is in the
    // file before the refresh looks.
    std::ofstream(grow, std::ios::app) << claudeExchange("grow" + std::to_string(i), "grow", i);
    // Leaves through _exit so that the copied test run does not go on. The parent then sees an
    // ordinary end instead of a kill and fails.
    if (!store.refresh({}, std::nullopt).ok()) ::_exit(3);
  }
  ::_exit(0);
}

// Its presence in the environment turns this test into the saving child, and its value is the
// folder to work in.
constexpr const char* kSaveLoopVariable = "TQ_TEST_SAVE_LOOP_DIR";

TEST(ReceiptStoreCrash, KilledSavesNeverLeaveABrokenLedger) {
  if (const char* dir = std::getenv(kSaveLoopVariable)) {
    // Does not return, so the parent's part below runs in the first process only. The parent's id
    // is read without a check, so both variables must be set together.
    saveUntilKilled(dir, static_cast<pid_t>(std::atoll(std::getenv("TQ_TEST_SAVE_LOOP_PARENT"))));
  }
  StoreHome home;
  // A ledger of about a megabyte, so that a kill often lands inside a save.
  for (int f = 0; f < 120; ++f) {
    std::string content;
    for (int p = 0; p < 15; ++p) {
      const std::string id = "f" + std::to_string(f) + "p" + std::to_string(p);
      content += claudeExchange(id, "prompt " + id, p * 60);
    }
    writeFile(home.claudeProjects() / "p" / ("f" + std::to_string(f) + ".jsonl"), content);
  }

  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  environment.push_back(std::string(kSaveLoopVariable) + "=" + home.dir.path().string());
  environment.push_back("TQ_TEST_SAVE_LOOP_PARENT=" + std::to_string(::getpid()));
  std::vector<char*> envp;
  // The pointers lead into the strings of environment, which must not be changed or extended from
  // here on.
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  // Has to match the suite and test name above; after a rename the child would run no test and
  // save nothing.
  std::string filter = "--gtest_filter=ReceiptStoreCrash.KilledSavesNeverLeaveABrokenLedger";
  char* argv[] = {exe.data(), filter.data(), nullptr};

  // A fixed seed gives the same pauses in each run, though the moment a kill lands still depends
  // on the machine.
  std::mt19937 random(20260301);
  std::uniform_int_distribution<int> pause(0, 60);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output is thrown away so that its test messages do not mix with those of the
    // parent.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child;
    ASSERT_EQ(::posix_spawn(&child, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Kill at a random moment once the child is saving in a loop (writing
    // the ledger whole or appending to its journal).
    const fs::path journal = home.ledgerFolder / ".receipts.json.journal";
    // Both files are watched because a save may touch either one. In the first round neither
    // exists yet.
    auto saved = [&] { return std::make_pair(identityOf(home.ledgerPath), identityOf(journal)); };
    const auto before = saved();
    // Waits until the child has saved at least once, for up to 30000 pauses of 2 ms, about a
    // minute. Killing earlier would only test the start of the process.
    for (int waited = 0; saved() == before && waited < 30000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Another 0 to 60 ms, so that the kills of the eight rounds land at different points of a
    // save.
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the saving child ended on its own with " << status;

    auto ledger = ReceiptStore::readLedgerFile(home.ledgerPath);
    ASSERT_TRUE(ledger.ok()) << ledger.error().message;
    ASSERT_TRUE(ledger->has_value());
    // The first save already holds the 120 logs written above, and the growing one comes on top.
    // Fewer would mean that part of a ledger was taken for a whole one.
    EXPECT_GE((*ledger)->sources.size(), 120u);
    EXPECT_EQ(modeOf(home.ledgerPath), 0600);
    // A killed save may leave its hidden temporary file; the next process
    // to take the lock removes it, so there is never more than one.
    const std::set<std::string> temps = strayFiles(home.ledgerFolder);
    // rfind with position 0 tests for the beginning of the name only.
    for (const std::string& name : temps) EXPECT_EQ(name.rfind(".receipts-", 0), 0u) << name;
    EXPECT_LE(temps.size(), 1u);
  }

  // A store started after the crashes reads the ledger and saves normally.
  auto store = home.store(std::nullopt);
  appendFile(home.claudeProjects() / "p" / "f0.jsonl", claudeExchange("after", "after the crashes", 3600));
  Refreshed r = refreshed(store);
  // 120 logs with 15 prompts each make 1800; the children's prompts and the one just added come on
  // top, and how many the children managed is not known.
  EXPECT_GE(r.report.receipts->size(), 1800u);
  // This save succeeded and was not killed, so even the file a killed child may have left must be
  // gone.
  EXPECT_THAT(strayFiles(home.ledgerFolder), IsEmpty());
  EXPECT_EQ(*ReceiptStore::readLedgerFile(home.ledgerPath).value(), store.ledger());
}

}  // namespace
}  // namespace tq
