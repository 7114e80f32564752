/*
 * Round trips through ReceiptSnapshot: a ledger and its receipts are encoded under a key, written
 * to a temporary file, opened with that key, and read back through source() and receipts().
 * Opening and reading are checked apart, since a file can open and still refuse some of its
 * receipts. Other tests cover writing in pieces from a body made ahead, and which inputs change
 * the key. The receipts from variedReceipts() serve several tests, so a change to them reaches
 * further than the exact round trip.
 */
#include "core/receipts/receipt_snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/receipts/store_fixture.h"

namespace tq {
namespace {

using namespace testing_store;

// Receipts that between them set every field one way and the other.
std::vector<Receipt> variedReceipts() {
  std::vector<Receipt> receipts;
  Receipt full;
  // The damage test searches the encoded bytes for this id's "claude:S:" to find where the body
  // starts, so the prefix must stay.
  full.id = "claude:S:\xE2\x80\x94u1";
  full.provider = Provider::claude;
  full.sessionID = "S";
  full.workplace = Workplace("/home/dana/work/j\xC3\xBCrgen app", "fix/tray");
  full.date = 787414992.806;
  full.prompt = "fix it ";
  ModelUsage row;
  row.model = "claude-x";
  row.tokens = Tokens{1, 2, 3, 4, 5};
  row.estimated = true;
  row.priceEstimated = true;
  row.equivalentUSD = *Decimal::parse("0.12500");  // trailing zeros kept as they are
  row.rateVersion = "10";
  row.tokenCountInferred = false;
  row.promptAttributionEstimated = true;
  full.models = {row, ModelUsage{}};
  full.billing = Billing::separatelyBilled;
  full.billingEvidence = BillingEvidence::userSetting;
  full.quotaChange = QuotaChange{300, 0.1};
  // Extremes that a narrower integer or a trip through double would not bring back exactly.
  full.repeatedInputEstimate = InputEstimate{"claude-x", INT64_MAX, -*Decimal::parse("1E-100")};
  full.approximateAttribution = true;
  full.incomplete = true;
  receipts.push_back(full);

  Receipt bare;  // every optional absent, every flag off
  bare.id = "codex:T:1";
  // Longer than 255, so a length held in one byte could not describe it.
  bare.sessionID = std::string(300, 'x');
  // Far below what a float can hold: narrowing the date would turn it into zero.
  bare.date = -1.5e-300;
  receipts.push_back(bare);
  return receipts;
}

Ledger ledgerOf(const std::vector<std::pair<std::string, FileStamp>>& sources) {
  Ledger ledger;
  // Differs from the version given to each source below, so a source whose own version is reset
  // falls back to 0 and reads as not current.
  ledger.collectorVersion = 0;
  for (const auto& [path, stamp] : sources) {
    Source s;
    s.stamp = stamp;
    s.malformed = 2;
    s.collectorVersion = kCollectorVersion;
    ledger.sources[path] = s;
  }
  return ledger;
}

// The path is built from the directory, and members are initialised in declaration order, so `dir`
// has to stay first.
struct Written {
  TempDir dir;
  fs::path path = dir.path() / "snapshot";
};

void write(const Written& w, const std::string& content) { writeFile(w.path, content); }

TEST(ReceiptSnapshot, ReadsBackSourcesAndReceiptsExactly) {
  // Awkward on purpose: a fractional time, a negative zero, and a path with a byte that is not
  // UTF-8.
  Ledger ledger = ledgerOf(
      {{"/a.jsonl", {1, 762516000.123456789, 3}}, {"/j\xFCrgen.jsonl", {4, -0.0, 6}}, {"/old.jsonl", {7, 8, 9}}});
  ledger.sources["/old.jsonl"].collectorVersion.reset();  // the ledger's version 0 stands for it
  Written w;
  write(w, ReceiptSnapshot::encode("key", ledger, variedReceipts()));

  auto snapshot = ReceiptSnapshot::open(w.path, "key");
  ASSERT_TRUE(snapshot.has_value());
  // The sum over the sources: three of them with 2 malformed lines each.
  EXPECT_EQ(snapshot->malformedLines(), 6);
  for (const auto& [path, source] : ledger.sources) {
    auto found = snapshot->source(path);
    ASSERT_TRUE(found.has_value()) << path;
    EXPECT_EQ(found->stamp, source.stamp);
    // -0.0 == 0.0 holds, so the stamp comparison above cannot notice a lost sign.
    EXPECT_EQ(std::signbit(found->stamp.modified), std::signbit(source.stamp.modified));
    EXPECT_EQ(found->current, path != "/old.jsonl") << path;
  }
  // A lookup must match the whole path: this one is a stored path cut short by one letter.
  EXPECT_FALSE(snapshot->source("/a.json").has_value());
  EXPECT_FALSE(snapshot->source("").has_value());

  auto receipts = snapshot->receipts(std::nullopt);
  ASSERT_TRUE(receipts.has_value());
  ASSERT_EQ(*receipts, variedReceipts());
  // Equal is not enough for money: the same digits come back.
  const Decimal::Parts parts = (*receipts)[0].models[0].equivalentUSD->parts();
  // 0.12500 is 12500 with exponent -5; a normalised 125 with exponent -3 would have compared
  // equal.
  EXPECT_EQ(parts.mantissaLow, 12500u);
  EXPECT_EQ(parts.exponent, -5);
}

TEST(ReceiptSnapshot, AWindowReadsTheReceiptsDatedWithinIt) {
  // Newest first, as the store orders them, across several blocks; one date
  // that is no number at all. The larger count is written in two halves.
  for (int count : {700, 5000}) {
    std::vector<Receipt> receipts;
    for (int i = 0; i < count; ++i) {
      Receipt r;
      r.id = "codex:S:" + std::to_string(i);
      // Dates fall by one per receipt: 1000 down to 301 for 700 receipts, down to -3999 for 5000.
      r.date = 1000.0 - i;
      receipts.push_back(r);
    }
    // It takes the place of date 650, in the middle of the order. Its neighbours dated 651 and 649
    // must still be found, although comparisons with NaN are false.
    receipts[350].date = std::numeric_limits<double>::quiet_NaN();
    Written w;
    write(w, ReceiptSnapshot::encode("key", Ledger{}, receipts));
    auto snapshot = ReceiptSnapshot::open(w.path, "key");
    ASSERT_TRUE(snapshot.has_value()) << count;

    // In turn: a stretch inside the list (701 to 760), one whose upper bound is exactly the oldest
    // date of the 700, one around every date, one newer than all, one of no width, and one older
    // than the 700 but inside the 5000.
    const ReceiptWindow windows[] = {{700.5, 760}, {0, 301}, {-5000, 5000}, {2000, 3000}, {1000, 1000}, {-2000, -1000}};
    for (const ReceiptWindow& window : windows) {
      std::vector<std::string> expected;
      // A plain scan with the window's own test gives the expected ids, in list order, so a
      // misplaced receipt fails as well as a missing one.
      for (const Receipt& r : receipts) {
        if (window.contains(r.date)) expected.push_back(std::string(r.id));
      }
      auto found = snapshot->receipts(window);
      ASSERT_TRUE(found.has_value());
      std::vector<std::string> ids;
      for (const Receipt& r : *found) ids.push_back(std::string(r.id));
      EXPECT_EQ(ids, expected) << count << ": " << window.from << " " << window.to;
    }
  }
}

// The receipts are measured ahead (the body) and encoded again as they go
// out, in pieces: over several pieces they read back whole, and a body
// measured before the receipts changed is refused rather than written.
TEST(ReceiptSnapshot, ABodyMadeAheadIsWrittenInPiecesOnlyForTheSameReceipts) {
  std::vector<Receipt> receipts(5000, variedReceipts()[0]);
  for (size_t i = 0; i < receipts.size(); ++i) {
    receipts[i].date = 9000.0 - static_cast<double>(i);
    // Lengths cycle from 300 to 306, so the encoded receipts are not all of one size.
    receipts[i].prompt = std::string(300 + i % 7, 'p');  // a body of about two megabytes
  }
  auto body = ReceiptSnapshot::encodeBody(receipts);
  std::string content;
  size_t pieces = 0;
  Status written = ReceiptSnapshot::write("key", Ledger{}, receipts, [&](std::string_view piece) {
    ++pieces;
    content.append(piece);
    return okStatus();
  }, body.get());
  ASSERT_TRUE(written.ok());
  EXPECT_GT(pieces, 3u);
  // Writing with a body made ahead must give the same bytes as encoding in one go.
  EXPECT_EQ(content, ReceiptSnapshot::encode("key", Ledger{}, receipts));
  Written w;
  write(w, content);
  auto snapshot = ReceiptSnapshot::open(w.path, "key");
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->receipts(std::nullopt), receipts);

  // The prompt grows from 302 to 310 characters, so the body measured earlier no longer describes
  // this receipt.
  receipts[4321].prompt = std::string(*receipts[4321].prompt) + "and more";
  std::string stale;
  EXPECT_FALSE(ReceiptSnapshot::write("key", Ledger{}, receipts, appendingTo(stale), body.get()).ok());
}

TEST(ReceiptSnapshot, AnythingButTheWholeSnapshotOfTheKeyIsNotUsed) {
  std::vector<Receipt> receipts(600, variedReceipts()[0]);
  for (size_t i = 0; i < receipts.size(); ++i) receipts[i].date = 5000.0 - static_cast<double>(i);
  const std::string good = ReceiptSnapshot::encode("key", ledgerOf({{"/a.jsonl", {1, 2, 3}}}), receipts);
  Written w;
  write(w, good);
  ASSERT_TRUE(ReceiptSnapshot::open(w.path, "key").has_value());
  // One key of the same length and one that merely begins with the right key: both must be
  // refused.
  EXPECT_FALSE(ReceiptSnapshot::open(w.path, "kex").has_value());
  EXPECT_FALSE(ReceiptSnapshot::open(w.path, "key2").has_value());
  EXPECT_FALSE(ReceiptSnapshot::open(w.dir.path() / "missing", "key").has_value());
  EXPECT_FALSE(ReceiptSnapshot::open(w.dir.path(), "key").has_value());

  const size_t headEnd = good.find("claude:S:");  // the first receipt's id opens the body
  ASSERT_NE(headEnd, std::string::npos);
  struct Case {
    const char* name;
    std::string content;
    bool opens;  // the head is whole; the damage lies among the receipts
  };
  std::string flippedHead = good;
  flippedHead[headEnd - 20] ^= 1;
  std::string flippedBody = good;
  flippedBody[good.size() - 3] ^= 1;
  // A wrong length is refused on opening, even by one byte at the end. The flipped body keeps its
  // length and its head, so that damage shows only when the receipts are read.
  const Case cases[] = {
      {"empty", "", false},
      {"cut in the key", good.substr(0, 10), false},
      {"cut in the head", good.substr(0, headEnd - 8), false},
      {"cut in the receipts", good.substr(0, good.size() - 1), false},
      {"longer", good + "x", false},
      {"zeroed", std::string(good.size(), '\0'), false},
      {"a bit flipped in the head", flippedHead, false},
      {"a bit flipped in the last receipt", flippedBody, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(w, c.content);
    auto snapshot = ReceiptSnapshot::open(w.path, "key");
    ASSERT_EQ(snapshot.has_value(), c.opens);
    if (!snapshot) continue;
    // One damaged receipt fails the whole read; no shortened list is returned.
    EXPECT_FALSE(snapshot->receipts(std::nullopt).has_value());
    EXPECT_FALSE(snapshot->receipts(ReceiptWindow{receipts.back().date, receipts.back().date + 1}).has_value());
    // A day whose receipts lie in whole blocks still reads.
    auto first = snapshot->receipts(ReceiptWindow{receipts[0].date, receipts[0].date + 1});
    // Only the receipt dated 5000 lies in this window, at the other end of the body from the
    // damage.
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 1u);
  }
}

TEST(ReceiptSnapshot, TheKeyNamesTheLedgerVersionAndThePriceTables) {
  const FileVersion version{1, 2, 3, 4, 5};
  const LedgerVersion ledger{version, std::nullopt};
  const auto base = ReceiptSnapshot::key(ledger, tablesOf({"1"}));
  ASSERT_TRUE(base.has_value());
  // Equal inputs must give an equal key, or a snapshot would not be found again after it was
  // written.
  EXPECT_EQ(ReceiptSnapshot::key(ledger, tablesOf({"1"})), base);
  FileVersion changed = version;
  changed.changedNanoseconds += 1;
  EXPECT_NE(ReceiptSnapshot::key(LedgerVersion{changed, std::nullopt}, tablesOf({"1"})), base);
  EXPECT_NE(ReceiptSnapshot::key(LedgerVersion{version, version}, tablesOf({"1"})), base);  // a journal since
  // Passes whether an empty ledger version gives no key or a different one, since `base` holds a
  // value.
  EXPECT_NE(ReceiptSnapshot::key(LedgerVersion{}, tablesOf({"1"})), base);
  EXPECT_NE(ReceiptSnapshot::key(ledger, tablesOf({"1", "2"})), base);
  Pricing repriced = tablesOf({"1"});
  std::vector<PriceTable> tables;
  for (const auto& [v, table] : repriced.tables()) tables.push_back(table);
  // The table keeps its version and only one price differs, so the key has to depend on the rates
  // themselves.
  tables[0].rates[0].output = *Decimal::parse("1.5");
  EXPECT_NE(ReceiptSnapshot::key(ledger, Pricing::fromTables(tables).value()), base);
}

}  // namespace
}  // namespace tq
