// A store that watches the log folders finds what a listing finds: logs
// created, appended, replaced and removed in old folders, in folders and
// roots made after it started, and when watches run out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "core/receipts/log_files.h"
#include "core/receipts/log_watch.h"
#include "core/receipts/receipt_store.h"
#include "tests/receipts/store_fixture.h"

namespace tq {
namespace {

using namespace testing_store;

// A store that lists on every refresh, on a ledger of its own beside the watched one.
ReceiptStore listingStore(const StoreHome& home) {
  // Both stores point at the same codex and claude folders. The separate ledger path keeps what
  // one store has already imported from answering for the other.
  return ReceiptStore(home.dir.path() / "listing" / "receipts.json", LogLocations{home.codex, home.claude},
                      tablesOf({"1"}), fs::path(kZstd));
}

// Refreshes both and compares what they hold and report.
void expectSameAsListing(ReceiptStore& watched, ReceiptStore& listing, const char* step) {
  SCOPED_TRACE(step);
  // The two stores are refreshed one after the other on an unchanged tree, so a difference comes
  // from how changes were found and not from timing.
  const ImportReport w = refreshed(watched, ReceiptStore::kApplicationByteBudget).report;
  const ImportReport l = refreshed(listing).report;
  // Comparing the ledgers' sources as well catches a log that one store tracks and the other
  // doesn't, even when it adds no receipt.
  EXPECT_EQ(watched.ledger().sources, listing.ledger().sources);
  EXPECT_EQ(*w.receipts, *l.receipts);
  EXPECT_EQ(w.readableProviders, l.readableProviders);
  EXPECT_EQ(w.failedFiles, l.failedFiles);
  // Files left over would mean the byte budget cut the import short, and the comparison would then
  // be of a partial import.
  EXPECT_EQ(w.remainingFiles, 0);
}

// The changes, in order, each compared after it with a listing import.
struct Step {
  const char* name;
  // Changes build on what earlier steps left on disk, so steps can't be reordered or run alone:
  // the folder q that one step renames is made by an earlier one.
  std::function<void(const StoreHome&)> change;
};

std::vector<Step> changesWhileRunning() {
  return {
      {"created and appended in old folders",
       [](const StoreHome& h) {
         writeFile(h.claudeProjects() / "p/new.jsonl", claudeExchange("N", "new in p", 30));
         appendFile(h.claudeProjects() / "p/a.jsonl", claudeExchange("A2", "appended", 40));
         // Half a JSON line without a newline, as a writer caught in the middle of an append
         // leaves it. Both stores must treat it alike.
         appendFile(h.codexSessions() / "2025/03/01/x.jsonl", "{\"torn\":");
       }},
      {"replaced by rename and removed",
       [](const StoreHome& h) {
         writeFile(h.dir.path() / "r.jsonl", claudeExchange("R", "replacement", 50));
         // The rename puts a finished file in place of a.jsonl, so no write to that path announces
         // the change, and the receipts of the old content have to give way.
         fs::rename(h.dir.path() / "r.jsonl", h.claudeProjects() / "p/a.jsonl");
         fs::remove(h.claudeProjects() / "p/new.jsonl");
       }},
      {"a root and nested folders made after start",
       [](const StoreHome& h) {
         // Folder, subfolder and log are made before the next refresh. A watch set on q afterwards
         // gets no event for what is already inside, so new folders have to be searched too.
         writeFile(h.claudeProjects() / "q/sub/s.jsonl", claudeExchange("S", "in a new folder", 60));
         writeFile(h.codexSessions() / "2025/03/02/y.jsonl", codexSession("Y", "new day", 70));
         writeFile(h.codexArchive() / "z.jsonl", codexSession("Z", "archived root made later", 80));
       }},
      {"appended, replaced and removed in the new folders",
       [](const StoreHome& h) {
         appendFile(h.claudeProjects() / "q/sub/s.jsonl", claudeExchange("S2", "more", 90));
         writeFile(h.dir.path() / "y.jsonl", codexSession("Y", "new day, replaced", 100));
         fs::rename(h.dir.path() / "y.jsonl", h.codexSessions() / "2025/03/02/y.jsonl");
         fs::remove(h.codexArchive() / "z.jsonl");
       }},
      {"a plain log removed shows its compressed twin",
       [](const StoreHome& h) {
         // Both copies carry session T at the same time and differ only in the prompt, which tells
         // in the report which of them was read. The next step removes the plain one.
         const fs::path twin = h.codexSessions() / "2025/03/01/t.jsonl";
         writeFile(twin, codexSession("T", "compressed twin", 110));
         compress(twin);
         writeFile(twin, codexSession("T", "plain twin", 110));
       }},
      {"", [](const StoreHome& h) { fs::remove(h.codexSessions() / "2025/03/01/t.jsonl"); }},
      {"folders renamed, moved in from outside and removed",
       [](const StoreHome& h) {
         // An inotify watch stays with the folder, not with its path, so after this rename logs
         // below must be reported under q2 and no longer under q.
         fs::rename(h.claudeProjects() / "q", h.claudeProjects() / "q2");
         writeFile(h.dir.path() / "outside/o/o.jsonl", claudeExchange("O", "moved in", 120));
         // Moving a filled folder in raises one event for the folder and none for the log inside
         // it.
         fs::rename(h.dir.path() / "outside/o", h.claudeProjects() / "o");
         fs::remove_all(h.codexSessions() / "2025/03/02");
       }},
      {"a folder made and filled between two refreshes",
       [](const StoreHome& h) {
         writeFile(h.claudeProjects() / "late/a/b/c/deep.jsonl", claudeExchange("D", "deep", 130));
         // The subfolder was never renamed itself, only its parent, yet a log created in it must
         // come out under the new path.
         writeFile(h.claudeProjects() / "q2/sub/s2.jsonl", claudeExchange("S3", "renamed folder", 140));
       }},
      {"a tree deeper than the walk enters, counted failed",
       [](const StoreHome& h) {
         fs::path deep = h.claudeProjects() / "deep";
         // Builds a chain two folders longer than the depth limit below "deep". The log at its
         // bottom is out of reach, while the shallow one beside the chain must still be found.
         for (int i = 0; i < kMaxLogFolderDepth + 2; ++i) deep /= "d";
         writeFile(deep / "bottom.jsonl", claudeExchange("B", "too deep", 160));
         writeFile(h.claudeProjects() / "deep/d/shallow.jsonl", claudeExchange("H", "shallow", 170));
       }},
      {"and removed", [](const StoreHome& h) { fs::remove_all(h.claudeProjects() / "deep/d/d"); }},
      {"a root removed and made again",
       [](const StoreHome& h) {
         // The root comes back as a different folder under the same path, so a watch on the
         // removed one would tell nothing about it.
         fs::remove_all(h.codexArchive());
         writeFile(h.codexArchive() / "2025/w.jsonl", codexSession("W", "archive again", 150));
       }},
  };
}

// The codex archive root is left out on purpose for the steps: one of them creates it while the
// store is running.
void writeStartingLogs(const StoreHome& home) {
  writeFile(home.claudeProjects() / "p/a.jsonl", claudeExchange("A", "first", 0));
  writeFile(home.codexSessions() / "2025/03/01/x.jsonl", codexSession("X", "codex", 10));
}

TEST(ReceiptStoreWatch, FindsWhatAListingFindsWhileLogsAndFoldersChange) {
  StoreHome home;
  writeStartingLogs(home);
  auto watched = home.store();
  watched.setWatching(true);
  auto listing = listingStore(home);
  expectSameAsListing(watched, listing, "start");
  EXPECT_TRUE(watched.watched());
  for (const Step& step : changesWhileRunning()) {
    step.change(home);
    expectSameAsListing(watched, listing, step.name);
    // With nothing new, a refresh lists no folder.
    const uint64_t listed = logFoldersListed();
    // The listing store must not be refreshed between the two counter readings, since its listings
    // count as well.
    EXPECT_EQ(refreshed(watched, ReceiptStore::kApplicationByteBudget).filesRead, 0) << step.name;
    EXPECT_EQ(logFoldersListed(), listed) << step.name;
  }
  EXPECT_TRUE(watched.watched());
}

TEST(ReceiptStoreWatch, ALogRootThatAppearsLaterIsWatched) {
  StoreHome home;  // neither assistant's folder exists yet
  auto watched = home.store();
  watched.setWatching(true);
  auto listing = listingStore(home);
  expectSameAsListing(watched, listing, "nothing there");
  writeFile(home.claudeProjects() / "p/a.jsonl", claudeExchange("A", "first", 0));
  expectSameAsListing(watched, listing, "claude home made");
  // Only the home folder appears here, still without a sessions folder, so the watch has to notice
  // the next level when it is made later.
  fs::create_directories(home.codex);
  expectSameAsListing(watched, listing, "codex home made");
  writeFile(home.codexSessions() / "s.jsonl", codexSession("X", "codex", 10));
  expectSameAsListing(watched, listing, "codex sessions made");
  EXPECT_TRUE(watched.watched());
}

TEST(ReceiptStoreWatch, AQueueThatOverflowsIsListedOnceAndWatchingGoesOn) {
  StoreHome home;
  writeStartingLogs(home);
  auto watched = home.store();
  watched.setWatching(true);
  auto listing = listingStore(home);
  expectSameAsListing(watched, listing, "start");
  // This value stays in use when the proc file can't be opened, because a stream that failed to
  // open leaves the variable untouched.
  size_t queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  // Appends to two files in turn: the kernel merges only repeated events.
  const fs::path a = home.claudeProjects() / "p/a.jsonl", b = home.claudeProjects() / "p/b.jsonl";
  FILE* fa = std::fopen(a.c_str(), "a");
  FILE* fb = std::fopen(b.c_str(), "a");
  ASSERT_TRUE(fa && fb);
  // Each flush makes a write of its own. With a limit of 16384 the loop runs 8193 times and causes
  // 16386 modify events, just more than the queue holds.
  for (size_t i = 0; i <= queued / 2; ++i) {
    std::fputs("\n", fa);
    std::fflush(fa);
    std::fputs("\n", fb);
    std::fflush(fb);
  }
  std::fclose(fa);
  std::fclose(fb);
  uint64_t listed = logFoldersListed();
  // A direct listing measures how many folders one pass over the tree costs; the counter is then
  // read again so that this pass isn't counted below.
  listLogFiles(LogLocations{home.codex, home.claude});
  const uint64_t tree = logFoldersListed() - listed;
  listed = logFoldersListed();
  expectSameAsListing(watched, listing, "overflowed");
  EXPECT_EQ(logFoldersListed() - listed, 2 * tree);  // the listing store's, and the watch's own
  EXPECT_TRUE(watched.watched());
  appendFile(b, claudeExchange("B", "after the overflow", 20));
  expectSameAsListing(watched, listing, "after it");
}

TEST(ReceiptStoreWatch, WhenWatchesRunOutRefreshesListAndMissNothing) {
  StoreHome probe;
  writeStartingLogs(probe);
  // The starting tree is the same in each home, so the number of watches counted on this one fits
  // the homes made in the loop.
  const size_t atStart = LogWatch::start(LogLocations{probe.codex, probe.claude})->watchCount();
  // None at all, and enough for the start but not for the folders made later.
  for (size_t limit : {size_t{0}, atStart}) {
    SCOPED_TRACE(limit);
    StoreHome home;
    writeStartingLogs(home);
    auto watched = home.store();
    watched.setWatching(true, limit);
    auto listing = listingStore(home);
    expectSameAsListing(watched, listing, "start");
    // With a limit of zero the store falls back to listing from its first refresh; with the exact
    // number it starts out watching.
    EXPECT_EQ(watched.watched(), limit != 0);
    for (const Step& step : changesWhileRunning()) {
      step.change(home);
      expectSameAsListing(watched, listing, step.name);
    }
    // The steps add folders beyond the limit, so the second store has stopped watching by now too,
    // though its results matched at each step.
    EXPECT_FALSE(watched.watched());
  }
}

}  // namespace
}  // namespace tq
