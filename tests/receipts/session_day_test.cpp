// A status line's view of a day without the ledger: the snapshot of an
// earlier ledger version, with one session read afresh from its transcript.
#include <gtest/gtest.h>

#include "core/receipts/ledger_file.h"
#include "core/receipts/receipt_store.h"
#include "core/receipts/session_day.h"
#include "tests/receipts/store_fixture.h"

namespace tq {
namespace {

using namespace testing_store;

constexpr double kMarch1 = 1740787200;  // 2025-03-01 00:00 UTC, the day of the fixture's log lines

ReceiptWindow dayWindow(int day) {
  const Instant from = instantFromUnix(kMarch1 + 86400.0 * day);
  return {from, from + 86400};
}

std::vector<Receipt> only(const std::vector<Receipt>& receipts, const std::function<bool(const Receipt&)>& keep) {
  std::vector<Receipt> out;
  for (const Receipt& r : receipts) {
    if (keep(r)) out.push_back(r);
  }
  return out;
}

TEST(SessionDay, TakesAStaleSnapshotAndTheSessionAsItsTranscriptNowIs) {
  StoreHome home;
  const fs::path transcript = home.claudeProjects() / "p" / "c1.jsonl";
  for (int day = 0; day < 2; ++day) {
    const std::string n = std::to_string(day);
    writeFile(home.claudeProjects() / "p" / ("c" + n + ".jsonl"), onDay(claudeExchange("C" + n, "claude " + n, 0), day));
  }
  writeFile(home.codexSessions() / "x1.jsonl", onDay(codexSession("X1", "codex 1", 60), 1));
  auto store = home.store();
  refreshed(store);  // the first refresh leaves the snapshot

  // The session grows and so does Codex; the ledger takes both in, and its
  // snapshot stays the one of before.
  appendFile(transcript, onDay(claudePrompt("C1", "C1-u2", "claude 1 again", 600) +
                                   claudeCall("C1", "C1-a2", "C1-u2", "C1-m2", 500, 20, 601),
                               1));
  writeFile(home.codexSessions() / "x2.jsonl", onDay(codexSession("X2", "codex 2", 900), 1));
  ImportReport now = refreshed(store).report;
  appendFile(transcript, onDay(claudePrompt("C1", "C1-u3", "claude 1 once more", 1200), 1));

  SessionDay day = readSessionDay(home.ledgerPath, tablesOf({"1"}), dayWindow(1), transcript, "C1");
  EXPECT_TRUE(day.snapshotFound);
  EXPECT_TRUE(day.sessionNew);
  // The snapshot's day, less the session, which its transcript gives with
  // what neither the snapshot nor the ledger has yet; Codex's new session
  // waits for the next snapshot.
  ASSERT_EQ(day.session.size(), 3u);
  EXPECT_EQ(day.session[0].prompt, "claude 1 once more");
  EXPECT_EQ(std::vector(day.session.begin() + 1, day.session.end()),
            only(*now.receipts, [](const Receipt& r) { return r.sessionID == "C1"; }));
  EXPECT_EQ(only(day.day, [](const Receipt& r) { return r.sessionID != "C1"; }),
            only(*now.receipts, [](const Receipt& r) {
              return r.sessionID == "X1" && r.date >= dayWindow(1).from;
            }));

  // Without a transcript the session is what the snapshot has of it that day.
  day = readSessionDay(home.ledgerPath, tablesOf({"1"}), dayWindow(0), std::nullopt, "C0");
  EXPECT_FALSE(day.sessionNew);
  EXPECT_EQ(day.session, only(*now.receipts, [](const Receipt& r) { return r.sessionID == "C0"; }));
  // A snapshot priced with other tables is not taken.
  EXPECT_FALSE(readSessionDay(home.ledgerPath, tablesOf({"2"}), dayWindow(1), std::nullopt, "C1").snapshotFound);
}

}  // namespace
}  // namespace tq
