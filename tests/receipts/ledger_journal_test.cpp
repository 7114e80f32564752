// The ledger journal: entries that give back exactly the new state of a
// source, replays that stop where a journal is torn or continues another
// ledger file, and a store whose saves of a growing log cost what the log
// gained while every reader still sees the whole ledger.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/receipts/ledger_journal.h"
#include "core/receipts/receipt_store.h"
#include "tests/receipts/store_fixture.h"

namespace tq {
namespace {

using namespace testing_store;
using ::testing::IsEmpty;

Draft draft(const std::string& id, const std::string& prompt) {
  Draft d;
  d.id = "claude:" + id;
  d.sessionID = "S";
  d.date = 800000000;
  d.prompt = prompt;
  Sample s;
  s.id = std::string(d.id) + ":call";
  s.model = "claude-x";
  s.tokens.input = 7;
  s.rateVersion = "1";
  d.samples.push_back(s);
  return d;
}

Source sourceOf(std::vector<Draft> drafts, uint64_t bytes = 100) {
  Source s;
  s.stamp = FileStamp{bytes, 1000.5, 42};
  s.provider = Provider::claude;
  s.drafts = std::move(drafts);
  s.collectorVersion = 1;
  return s;
}

const FileVersion kLedgerFile{1, 2, 3, 4, 5};

TEST(LedgerJournal, EntriesGiveBackExactlyTheNewDrafts) {
  const Draft a = draft("a", "A"), b = draft("b", "B"), c = draft("c", "C"), d = draft("d", "D");
  Draft b2 = b;
  b2.samples.push_back(b2.samples.front());  // the same prompt, answered further
  const struct {
    const char* name;
    std::optional<std::vector<Draft>> before;  // none: a source the ledger lacks
    std::vector<Draft> after;
  } cases[] = {
      {"a new source", std::nullopt, {a, b}},
      {"a prompt added in the middle", std::vector<Draft>{a, c}, {a, b, c}},
      {"the last prompt answered further", std::vector<Draft>{a, b}, {a, b2}},
      {"a prompt gone, one added at the end", std::vector<Draft>{a, b, c}, {a, c, d}},
      {"nothing left", std::vector<Draft>{a, b}, {}},
      {"the same id twice", std::vector<Draft>{a, b, b}, {a, b, b2, c}},
      {"old drafts out of order", std::vector<Draft>{c, a}, {a, b, c}},
  };
  for (const auto& step : cases) {
    SCOPED_TRACE(step.name);
    Ledger ledger;
    ledger.sources["/other.jsonl"] = sourceOf({d});
    if (step.before) ledger.sources["/p/s.jsonl"] = sourceOf(*step.before, 50);
    const Source after = sourceOf(step.after, 200);
    Ledger expected = ledger;
    expected.sources["/p/s.jsonl"] = after;

    std::string journal = journalHeader(kLedgerFile);
    const Source* before = step.before ? &ledger.sources.at("/p/s.jsonl") : nullptr;
    appendJournalEntry(journal, "/p/s.jsonl", before, after);
    JournalReplay replay = replayJournal(journal, kLedgerFile, ledger);
    EXPECT_EQ(replay.state, JournalReplay::State::applied);
    EXPECT_EQ(replay.changed, std::vector<std::string>{"/p/s.jsonl"});
    EXPECT_EQ(ledger, expected);
  }
}

TEST(LedgerJournal, AGrowingSourceCostsItsNewPromptsOnly) {
  std::vector<Draft> drafts;
  for (int i = 0; i < 200; ++i) drafts.push_back(draft("s" + std::to_string(1000 + i), std::string(150, 'x')));
  const Source before = sourceOf(drafts);
  drafts.push_back(draft("s2000", "the new prompt"));
  std::string entry;
  appendJournalEntry(entry, "/p/s.jsonl", &before, sourceOf(drafts, 200));
  EXPECT_LT(entry.size(), 1000u) << entry;
}

TEST(LedgerJournal, ReplayStopsAtATornOrForeignJournal) {
  Ledger base;
  base.sources["/a.jsonl"] = sourceOf({draft("a", "A")});
  std::string journal = journalHeader(kLedgerFile);
  appendJournalEntry(journal, "/b.jsonl", nullptr, sourceOf({draft("b", "B")}));
  const size_t firstEntryEnd = journal.size();
  appendJournalEntry(journal, "/c.jsonl", nullptr, sourceOf({draft("c", "C")}));

  const struct {
    const char* name;
    std::string text;
    FileVersion ledgerFile;
    JournalReplay::State state;
    std::vector<std::string> changed;
  } cases[] = {
      {"whole", journal, kLedgerFile, JournalReplay::State::applied, {"/b.jsonl", "/c.jsonl"}},
      {"torn in its last line", journal.substr(0, journal.size() - 5), kLedgerFile,
       JournalReplay::State::damaged, {"/b.jsonl"}},
      {"a damaged line", journal.substr(0, firstEntryEnd) + "{\"path\":\"/x\",\"edits\":[[9,9,9]]}\n" +
                             journal.substr(firstEntryEnd),
       kLedgerFile, JournalReplay::State::damaged, {"/b.jsonl"}},
      {"an edit that does not fit", journal.substr(0, firstEntryEnd - 10) + "[[5,0,1]]}\n", kLedgerFile,
       JournalReplay::State::damaged, {}},
      {"of another ledger file", journal, FileVersion{1, 2, 3, 9, 5}, JournalReplay::State::stale, {}},
      {"no header line", "{\"journalOf\":", kLedgerFile, JournalReplay::State::damaged, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ledger ledger = base;
    JournalReplay replay = replayJournal(c.text, c.ledgerFile, ledger);
    EXPECT_EQ(replay.state, c.state);
    EXPECT_EQ(replay.changed, c.changed);
    EXPECT_EQ(ledger.sources.size(), 1 + c.changed.size());
    EXPECT_EQ(ledger.sources.at("/a.jsonl"), base.sources.at("/a.jsonl"));
  }
}

// --- The store ------------------------------------------------------------

fs::path journalOf(const StoreHome& home) { return home.ledgerFolder / ".receipts.json.journal"; }

// A store beside a growing session: every save after the first appends to
// the journal, little for each prompt; the ledger file stays as it was, and
// any reader (another store, the file reader) sees the whole ledger.
TEST(LedgerJournal, SavesOfAGrowingLogAppendToTheJournal) {
  StoreHome home;
  std::string history;
  for (int i = 0; i < 40; ++i) history += claudeExchange("H" + std::to_string(i), std::string(150, 'h'), i);
  writeFile(home.claudeProjects() / "p" / "history.jsonl", history);
  const fs::path session = home.claudeProjects() / "p" / "session.jsonl";
  writeFile(session, claudeExchange("S0", "start", 0));

  auto store = home.store();
  refreshed(store);
  const auto ledgerFile = identityOf(home.ledgerPath);
  const uint64_t ledgerBytes = fs::file_size(home.ledgerPath);
  EXPECT_FALSE(fs::exists(journalOf(home))) << "a first save writes the ledger file whole";

  uint64_t journal = 0;
  for (int i = 1; i <= 5; ++i) {
    appendFile(session, claudeExchange("S" + std::to_string(i), "prompt " + std::to_string(i), 60 * i));
    EXPECT_EQ(refreshed(store).filesRead, 1);
    const uint64_t now = fs::file_size(journalOf(home));
    EXPECT_LT(now - journal, ledgerBytes / 10) << "save " << i;
    journal = now;
  }
  EXPECT_EQ(identityOf(home.ledgerPath), ledgerFile);
  EXPECT_EQ(*ReceiptStore::readLedgerFile(home.ledgerPath).value(), store.ledger());
  auto other = home.store();
  Refreshed r = refreshed(other);
  EXPECT_EQ(r.filesRead, 0);
  EXPECT_EQ(r.report.receipts->size(), 46u);
  EXPECT_THAT(strayFiles(home.ledgerFolder), IsEmpty());
}

// A save killed in the middle of its append leaves a torn last line: the
// next store reads what came before it, reads the log again, and its
// append cuts the torn line off first (no whole write, which a nearly full
// disk may not allow).
TEST(LedgerJournal, ATornJournalIsReadUpToTheTearAndCutBackByTheNextAppend) {
  StoreHome home;
  const fs::path session = home.claudeProjects() / "p" / "session.jsonl";
  writeFile(session, claudeExchange("S0", "start", 0));
  writeFile(home.claudeProjects() / "p" / "other.jsonl", claudeExchange("O", "other", 0));
  {
    auto store = home.store();
    refreshed(store);
    appendFile(session, claudeExchange("S1", "second", 60));
    refreshed(store);
  }
  appendFile(home.claudeProjects() / "p" / "other.jsonl", claudeExchange("O2", "other again", 60));
  const std::string whole = readBytes(journalOf(home));
  appendFile(journalOf(home), "{\"path\":\"/p/other.jsonl\",\"source\":{\"stamp\"");
  const auto ledgerFile = identityOf(home.ledgerPath);

  auto store = home.store();
  Refreshed r = refreshed(store);
  EXPECT_EQ(r.filesRead, 1) << "the session's journaled reading stands; the other log is read again";
  EXPECT_EQ(r.report.receipts->size(), 4u);
  EXPECT_EQ(identityOf(home.ledgerPath), ledgerFile) << "not written whole";
  const std::string journal = readBytes(journalOf(home));
  EXPECT_EQ(journal.substr(0, whole.size()), whole);
  EXPECT_EQ(journal.find("\"stamp\"{"), std::string::npos) << "the torn line is gone";
  EXPECT_EQ(journal.back(), '\n');
  EXPECT_EQ(*ReceiptStore::readLedgerFile(home.ledgerPath).value(), store.ledger());
}

// A kill between the whole write and the journal's removal leaves a journal
// of the ledger file before: it is not applied, and the next save starts
// the journal anew.
TEST(LedgerJournal, AJournalOfAnEarlierLedgerFileIsIgnored) {
  StoreHome home;
  const fs::path session = home.claudeProjects() / "p" / "session.jsonl";
  writeFile(session, claudeExchange("S0", "start", 0));
  auto store = home.store();
  refreshed(store);
  appendFile(session, claudeExchange("S1", "second", 60));
  refreshed(store);
  const std::string stale = readBytes(journalOf(home));
  // The ledger file written whole (a new file), the old journal left behind.
  const Ledger ledger = store.ledger();
  fs::remove(journalOf(home));
  writeFile(home.ledgerPath, encodeLedger(ledger));
  ::chmod(home.ledgerPath.c_str(), 0600);
  writeFile(journalOf(home), stale);

  auto restarted = home.store();
  EXPECT_EQ(refreshed(restarted).filesRead, 0);
  EXPECT_EQ(restarted.ledger(), ledger);
  appendFile(session, claudeExchange("S2", "third", 120));
  EXPECT_EQ(refreshed(restarted).report.receipts->size(), 3u);
  EXPECT_EQ(readBytes(journalOf(home)).find(stale.substr(0, stale.find('\n'))), std::string::npos)
      << "started anew";
  EXPECT_EQ(*ReceiptStore::readLedgerFile(home.ledgerPath).value(), restarted.ledger());
}

}  // namespace
}  // namespace tq
