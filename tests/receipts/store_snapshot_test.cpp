// Repeat runs answered from the receipt snapshot: the same report as a run
// that reconciles the ledger, and the snapshot never used when it is not
// exactly the one of the ledger, price tables and program at hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/receipts/ledger_file.h"
#include "core/receipts/log_files.h"
#include "core/receipts/receipt_store.h"
#include "tests/receipts/store_fixture.h"

namespace tq {
namespace {

using namespace testing_store;
using ::testing::UnorderedElementsAre;

constexpr double kMarch1 = 1740787200;  // 2025-03-01 00:00 UTC, the day of the fixture's log lines

// Logs of both assistants over three days, each Claude Code log with a
// malformed line.
void writeLogs(const StoreHome& home) {
  for (int day = 0; day < 3; ++day) {
    const std::string n = std::to_string(day);
    writeFile(home.claudeProjects() / "p" / ("c" + n + ".jsonl"),
              onDay(claudeExchange("C" + n, "claude " + n, 0), day) + "not json\n");
    writeFile(home.codexSessions() / ("x" + n + ".jsonl"), onDay(codexSession("X" + n, "codex " + n, 60), day));
  }
}

void expectSameReport(const ImportReport& a, const ImportReport& b) {
  EXPECT_EQ(*a.receipts, *b.receipts);
  EXPECT_EQ(a.readableProviders, b.readableProviders);
  EXPECT_EQ(a.failedFiles, b.failedFiles);
  EXPECT_EQ(a.malformedLines, b.malformedLines);
  EXPECT_EQ(a.remainingFiles, b.remainingFiles);
  EXPECT_EQ(a.oversizedFiles, b.oversizedFiles);
}

std::optional<FileIdentity> snapshotIdentity(const StoreHome& home) {
  return identityOf(LedgerFile(home.ledgerPath).snapshotPath().value());
}

TEST(ReceiptStoreSnapshot, ARepeatRunWithNothingNewIsAnsweredFromTheSnapshotAlone) {
  StoreHome home;
  writeLogs(home);
  ImportReport reconciled;
  {
    auto store = home.store();
    reconciled = refreshed(store).report;
    EXPECT_TRUE(store.holdsLedger());
  }
  ASSERT_EQ(reconciled.receipts->size(), 6u);
  ASSERT_TRUE(snapshotIdentity(home));

  auto store = home.store();
  Refreshed again = refreshed(store);
  EXPECT_EQ(again.filesRead, 0);
  EXPECT_FALSE(store.holdsLedger());
  expectSameReport(again.report, reconciled);
  // Again, and with a window of one day: those receipts, in the same order.
  const ReceiptWindow window{instantFromUnix(kMarch1 + 86400), instantFromUnix(kMarch1 + 2 * 86400)};
  auto some = store.refresh({}, std::nullopt, {}, window);
  ASSERT_TRUE(some.ok());
  std::vector<Receipt> expected;
  for (const Receipt& r : *reconciled.receipts) {
    if (window.contains(r.date)) expected.push_back(r);
  }
  EXPECT_EQ(expected.size(), 2u);
  EXPECT_EQ(*some->receipts, expected);
  EXPECT_FALSE(store.holdsLedger());
  // Tools that want the ledger itself still get it.
  EXPECT_EQ(store.ledger(), *ReceiptStore::readLedgerFile(home.ledgerPath).value());
}

TEST(ReceiptStoreSnapshot, AChangedLogIsReadAndTheNextRunIsAnsweredFromTheNewSnapshot) {
  StoreHome home;
  writeLogs(home);
  uint64_t listed = logFoldersListed();
  {
    auto store = home.store();
    refreshed(store);
  }
  const uint64_t tree = logFoldersListed() - listed;
  EXPECT_EQ(tree, 3u);  // the two roots and one project
  appendFile(home.claudeProjects() / "p" / "c1.jsonl", onDay(claudeExchange("C1b", "claude 1b", 600), 1));
  ImportReport grown;
  {
    auto store = home.store();
    listed = logFoldersListed();
    Refreshed r = refreshed(store);
    EXPECT_EQ(r.filesRead, 1);
    // The change is found on the snapshot, and the ledger then loaded is
    // compared with the same listing: the tree is listed once.
    EXPECT_EQ(logFoldersListed() - listed, tree);
    grown = r.report;
  }
  EXPECT_EQ(grown.receipts->size(), 7u);
  auto store = home.store();
  Refreshed r = refreshed(store);
  EXPECT_EQ(r.filesRead, 0);
  EXPECT_FALSE(store.holdsLedger());
  expectSameReport(r.report, grown);
}

TEST(ReceiptStoreSnapshot, ASnapshotOfOtherPriceTablesOrADamagedOneIsNotUsed) {
  StoreHome home;
  writeLogs(home);
  ImportReport first;
  {
    auto store = home.store();
    first = refreshed(store).report;
  }
  // The same table version, other prices: receipts must show the new ones.
  const Pricing original = tablesOf({"1"});
  std::vector<PriceTable> tables;
  for (const auto& [version, table] : original.tables()) tables.push_back(table);
  for (PriceTable::Rate& rate : tables[0].rates) rate.output = *Decimal::parse("1000");
  Pricing repriced = Pricing::fromTables(tables).value();
  ImportReport again;
  {
    auto store = home.store(fs::path(kZstd), repriced);
    again = refreshed(store).report;
    EXPECT_TRUE(store.holdsLedger());
  }
  ASSERT_EQ(again.receipts->size(), first.receipts->size());
  EXPECT_NE(*again.receipts, *first.receipts);

  // Damaged after its head: the ledger answers instead, the same way.
  const fs::path snapshot = LedgerFile(home.ledgerPath).snapshotPath().value();
  std::string bytes = readBytes(snapshot);
  bytes[bytes.size() - 2] ^= 0x20;
  writeFile(snapshot, bytes);
  auto store = home.store(fs::path(kZstd), repriced);
  Refreshed r = refreshed(store);
  EXPECT_EQ(r.filesRead, 0);
  expectSameReport(r.report, again);
}

// The tray refreshes every few seconds while a session grows: it rewrites
// the snapshot when it starts and when a refresh finds nothing new, never
// on every change.
TEST(ReceiptStoreSnapshot, ALongLivedStoreRewritesTheSnapshotOnlyWhenNothingNewCameIn) {
  StoreHome home;
  writeLogs(home);
  auto tray = home.store();
  refreshed(tray, ReceiptStore::kApplicationByteBudget);
  const auto first = snapshotIdentity(home);
  ASSERT_TRUE(first);

  for (int i = 0; i < 3; ++i) {
    appendFile(home.claudeProjects() / "p" / "c2.jsonl",
               onDay(claudeExchange("G" + std::to_string(i), "growing", 600 + i * 60), 2));
    EXPECT_EQ(refreshed(tray, ReceiptStore::kApplicationByteBudget).filesRead, 1);
    EXPECT_EQ(snapshotIdentity(home), first);
  }
  ImportReport quiet = refreshed(tray, ReceiptStore::kApplicationByteBudget).report;
  EXPECT_NE(snapshotIdentity(home), first);

  auto terminal = home.store();
  Refreshed r = refreshed(terminal);
  EXPECT_EQ(r.filesRead, 0);
  EXPECT_FALSE(terminal.holdsLedger());
  expectSameReport(r.report, quiet);

  // With a pause between writes, a quiet refresh soon after the last write
  // leaves the stale snapshot as it is.
  tray.setSnapshotPause(std::chrono::hours(1));
  const auto second = snapshotIdentity(home);
  appendFile(home.claudeProjects() / "p" / "c2.jsonl", onDay(claudeExchange("P", "paused", 900), 2));
  EXPECT_EQ(refreshed(tray, ReceiptStore::kApplicationByteBudget).filesRead, 1);
  refreshed(tray, ReceiptStore::kApplicationByteBudget);
  EXPECT_EQ(snapshotIdentity(home), second);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

using namespace testing_store;

// The row of `model` among the receipts: its rate version, or "unpriced".
std::string priceOf(const ImportReport& report, const std::string& model) {
  for (const Receipt& r : *report.receipts) {
    for (const ModelUsage& m : r.models) {
      if (m.model == model) return m.equivalentUSD ? *m.rateVersion + " " + m.equivalentUSD->toString() : "unpriced";
    }
  }
  return "none";
}

// A tray that runs all day picks up a table the user adds, fixes or
// removes at its next refresh, even one answered from the snapshot so far.
TEST(ReceiptStoreSnapshot, FollowedUserTablesRepriceAtTheNextRefresh) {
  StoreHome home;
  writeFile(home.codexSessions() / "a.jsonl", codexSession("A", "shipped", 0));
  std::string mine = codexSession("B", "mine", 60);
  mine.replace(mine.find(R"("model":"gpt-5")"), 15, R"("model":"mine")");
  writeFile(home.codexSessions() / "b.jsonl", mine);
  const fs::path prices = home.dir.path() / "prices";
  {
    auto store = home.store();
    store.followUserTables(prices);
    const ImportReport first = refreshed(store).report;
    EXPECT_EQ(priceOf(first, "mine"), "unpriced");
  }
  auto store = home.store();
  store.followUserTables(prices);
  EXPECT_EQ(priceOf(refreshed(store).report, "mine"), "unpriced");
  EXPECT_FALSE(store.holdsLedger());

  writeFile(prices / "a.json",
            R"({"version": "yours", "rates": [{"provider": "codex", "models": ["mine"], "input": 1000, "output": 0}]})");
  const ImportReport added = refreshed(store).report;
  EXPECT_EQ(priceOf(added, "mine"), "yours 0.2");  // 200 input tokens
  EXPECT_EQ(priceOf(added, "gpt-5"), "1 0.00022");
  EXPECT_TRUE(added.skippedPriceTables.empty());

  writeFile(prices / "b.json", "{");
  const ImportReport broken = refreshed(store).report;
  EXPECT_EQ(priceOf(broken, "mine"), "yours 0.2");
  ASSERT_EQ(broken.skippedPriceTables.size(), 1u);
  EXPECT_EQ(broken.skippedPriceTables[0].file, prices / "b.json");

  fs::remove(prices / "a.json");
  fs::remove(prices / "b.json");
  const ImportReport removed = refreshed(store).report;
  EXPECT_EQ(priceOf(removed, "mine"), "unpriced");
  EXPECT_EQ(priceOf(removed, "gpt-5"), "1 0.00022");
  EXPECT_TRUE(removed.skippedPriceTables.empty());
}

}  // namespace
}  // namespace tq
