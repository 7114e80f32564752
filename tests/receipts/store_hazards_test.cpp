// What others and the machine can do to a ledger: links and folders planted
// at the names of the store's own files beside it, flipped bytes in the
// ledger and its journal, a log whose modification time lies in the future,
// and a folder that turns read-only or a disk that fills up. The store never
// writes through a link, never takes damaged data, never drops the later
// reading of a log, and answers with what it read when it cannot save.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "core/receipts/ledger_file.h"
#include "core/receipts/receipt_store.h"
#include "tests/receipts/store_fixture.h"

namespace tq {
namespace {

using namespace testing_store;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

fs::path derived(const StoreHome& home, const std::string& suffix) {
  return home.ledgerFolder / (".receipts.json." + suffix);
}

std::vector<std::string> sortedPrompts(const ImportReport& report) {
  std::vector<std::string> prompts = receiptPrompts(report);
  std::sort(prompts.begin(), prompts.end());
  return prompts;
}

// Flips the lowest bit of the byte at `offset` of `path`, which keeps a
// digit a digit and a letter a letter.
void flipBit(const fs::path& path, size_t offset) {
  std::string bytes = readBytes(path);
  ASSERT_LT(offset, bytes.size());
  bytes[offset] = static_cast<char>(bytes[offset] ^ 0x01);
  writeFile(path, bytes);
}

// A tmpfs of `bytes` mounted at `folder`, seen only by this process: it
// unshares its mount namespace first. Empty when that worked, else why not
// (no privilege to do so in this container, say). Unmounted when it goes.
class PrivateTmpfs {
 public:
  PrivateTmpfs(const fs::path& folder, size_t bytes) : folder_(folder) {
    fs::create_directories(folder);
    if (::unshare(CLONE_NEWNS) != 0) {
      why_ = std::string("cannot unshare the mount namespace: ") + std::strerror(errno);
      return;
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = std::string("cannot make the mounts private: ") + std::strerror(errno);
      return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~PrivateTmpfs() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  const std::string& why() const { return why_; }
  bool makeReadOnly() {
    return ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
  std::string why_;
};

// The user id of `nobody`, for files that belong to someone else.
constexpr uid_t kOtherUser = 65534;

// Another user who may write the ledger's folder plants a link at the name
// of one of the store's own files, to a file of the victim outside it (or
// to where the victim has no file yet), or puts a folder, a FIFO (which
// would block a writer that opens it) or a file of their own there (which
// would let them read the prompts written into it, or hold its lock). The link is
// never written through: the snapshot and temporary files are made anew in
// its place; the journal and the lock are left alone and named in the
// store's answer, which still holds every receipt.
TEST(ReceiptStoreHazards, NothingIsWrittenThroughWhatIsPlantedAtTheStoresOwnNames) {
  enum class Planted { linkToFile, danglingLink, emptyFolder, fifo, othersFile };
  struct Case {
    const char* name;  // beside receipts.json
    Planted planted;
    const char* notSaved;  // none: the save goes through
  };
  const std::string temporary = ".receipts-" + std::string("0123ABCD-0000-4000-8000-00000000CAFE");
  const Case cases[] = {
      {".receipts.json.snapshot", Planted::linkToFile, nullptr},
      {".receipts.json.snapshot", Planted::danglingLink, nullptr},
      {".receipts.json.snapshot", Planted::emptyFolder, nullptr},
      {".receipts.json.snapshot", Planted::fifo, nullptr},
      {".receipts.json.snapshot", Planted::othersFile, nullptr},
      {temporary.c_str(), Planted::linkToFile, nullptr},
      {temporary.c_str(), Planted::emptyFolder, nullptr},
      {".receipts.json.journal", Planted::linkToFile, "is a symbolic link; remove it"},
      {".receipts.json.journal", Planted::danglingLink, "is a symbolic link; remove it"},
      {".receipts.json.journal", Planted::emptyFolder, "is a folder; remove it"},
      {".receipts.json.journal", Planted::fifo, "is a named pipe (FIFO); remove it"},
      {".receipts.json.journal", Planted::othersFile, "belongs to another user; remove it"},
      {".receipts.json.lock", Planted::linkToFile, "is a symbolic link; remove it"},
      {".receipts.json.lock", Planted::danglingLink, "is a symbolic link; remove it"},
      {".receipts.json.lock", Planted::emptyFolder, "is a folder; remove it"},
      {".receipts.json.lock", Planted::fifo, "is a named pipe (FIFO); remove it"},
      {".receipts.json.lock", Planted::othersFile, "belongs to another user; remove it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(static_cast<int>(c.planted)));
    StoreHome home;
    const fs::path log = home.claudeProjects() / "p" / "a.jsonl";
    writeFile(log, claudeExchange("A", "first", 0));
    {
      auto store = home.store();
      refreshed(store);
    }
    const fs::path victim = home.dir.path() / "victim" / "notes.txt";
    writeFile(victim, "the victim's own\n");
    const auto victimBefore = identityOf(victim);
    const fs::path planted = home.ledgerFolder / c.name;
    fs::remove(planted);
    const fs::path nowhere = home.dir.path() / "victim" / "new.txt";
    if (c.planted == Planted::linkToFile) fs::create_symlink(victim, planted);
    if (c.planted == Planted::danglingLink) fs::create_symlink(nowhere, planted);
    if (c.planted == Planted::emptyFolder) fs::create_directory(planted);
    if (c.planted == Planted::fifo) {
      ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
    }
    if (c.planted == Planted::othersFile) {
      // Writable by all, so that only its owner tells it from the store's own.
      writeFile(planted, "someone else's\n");
      ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
      if (::chown(planted.c_str(), kOtherUser, kOtherUser) != 0) {
        std::printf("skipped: %s (cannot give a file to another user here)\n", c.name);
        continue;
      }
    }

    // A new prompt, read by a new store: it loads, saves and leaves a snapshot.
    appendFile(log, claudeExchange("B", "second", 60));
    auto store = home.store();
    auto report = store.refresh({}, std::nullopt);
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_EQ(sortedPrompts(*report), (std::vector<std::string>{"first", "second"}));
    if (c.notSaved) {
      ASSERT_TRUE(report->notSaved);
      EXPECT_THAT(*report->notSaved, HasSubstr(planted.string() + " " + c.notSaved));
      EXPECT_TRUE(fs::exists(fs::symlink_status(planted))) << "left for the user to look at";
      if (c.planted == Planted::othersFile) {
        EXPECT_EQ(readBytes(planted), "someone else's\n") << "none of ours in it";
      }
    } else {
      EXPECT_FALSE(report->notSaved) << *report->notSaved;
      EXPECT_EQ(fs::symlink_status(planted).type(),
                std::string(c.name) == temporary ? fs::file_type::not_found : fs::file_type::regular);
    }
    EXPECT_EQ(readBytes(victim), "the victim's own\n");
    EXPECT_EQ(identityOf(victim), victimBefore);
    EXPECT_FALSE(fs::exists(nowhere));
  }
}

// One byte flipped in a journal line (a digit, so the line still reads as
// JSON): the replay stops there, the sources of that line and the lines
// after it are read again from their logs, and the receipts equal those of
// a fresh import. The next save cuts the damaged lines off.
TEST(ReceiptStoreHazards, AJournalLineThatFailsItsChecksumEndsTheReplayThere) {
  StoreHome home;
  const fs::path a = home.claudeProjects() / "p" / "a.jsonl";
  const fs::path b = home.claudeProjects() / "p" / "b.jsonl";
  const fs::path c = home.claudeProjects() / "p" / "c.jsonl";
  writeFile(a, claudeExchange("A0", "a0", 0));
  writeFile(b, claudeExchange("B0", "b0", 0));
  writeFile(c, claudeExchange("C0", "c0", 0));
  {
    auto store = home.store();
    refreshed(store);
    for (const auto& [log, session] : {std::pair{c, "C1"}, std::pair{a, "A1"}, std::pair{b, "B1"}}) {
      appendFile(log, claudeExchange(session, session, 60, 8389));
      refreshed(store);
    }
  }
  const fs::path journal = derived(home, "journal");
  const std::string lines = readBytes(journal);
  // The line of a's second prompt: its output tokens, 8389, become 9389.
  const size_t line = lines.find("\"A1\"");
  ASSERT_NE(line, std::string::npos);
  const size_t digit = lines.find("8389", line);
  ASSERT_NE(digit, std::string::npos);
  flipBit(journal, digit);  // 8389 input tokens become 9389
  const std::string damaged = readBytes(journal);
  const size_t lineStart = damaged.rfind('\n', line) + 1;
  const std::string damagedLine = damaged.substr(lineStart, damaged.find('\n', line) - lineStart);

  auto store = home.store();
  Refreshed r = refreshed(store);
  EXPECT_EQ(r.filesRead, 2) << "a and b, whose lines came at and after the damage; c's line stands";
  ReceiptStore fresh(home.dir.path() / "fresh.json", LogLocations{home.codex, home.claude}, tablesOf({"1"}),
                     fs::path(kZstd));
  Refreshed f = refreshed(fresh);
  EXPECT_EQ(*r.report.receipts, *f.report.receipts);
  EXPECT_EQ(*ReceiptStore::readLedgerFile(home.ledgerPath).value(), fresh.ledger());
  EXPECT_EQ(readBytes(journal).find(damagedLine), std::string::npos) << "cut off";
}

// One bit flipped anywhere in the ledger's text that still reads as a
// ledger: it is refused as damaged and left as it is, by every refresh.
TEST(ReceiptStoreHazards, ALedgerThatFailsItsChecksumIsRefusedAndLeftUntouched) {
  StoreHome home;
  const fs::path log = home.claudeProjects() / "p" / "a.jsonl";
  writeFile(log, claudeExchange("A", "hello", 0, 8389));
  {
    auto store = home.store();
    refreshed(store);
  }
  const std::string text = readBytes(home.ledgerPath);
  for (const char* at : {"8389", "\"hello\"", "\"bytes\":"}) {
    SCOPED_TRACE(at);
    const size_t where = text.find(at);
    ASSERT_NE(where, std::string::npos);
    writeFile(home.ledgerPath, text);
    flipBit(home.ledgerPath, where + 1);
    const std::string damaged = readBytes(home.ledgerPath);
    appendFile(log, claudeExchange("B", "more", 60));
    for (int run = 0; run < 2; ++run) {
      auto store = home.store();
      auto report = store.refresh({}, std::nullopt);
      ASSERT_FALSE(report.ok());
      EXPECT_EQ(report.error().code, ErrorCode::kDecoding);
      EXPECT_THAT(report.error().message, HasSubstr(home.ledgerPath.string() + " is damaged"));
    }
    EXPECT_EQ(readBytes(home.ledgerPath), damaged);
    EXPECT_FALSE(ReceiptStore::readLedgerFile(home.ledgerPath).ok());
  }
}

// Ledgers and journals written before checksums are users' data: they load
// as they are, and the next save writes the ledger whole, with its checksum.
TEST(ReceiptStoreHazards, ALedgerAndJournalWithoutChecksumsLoadAndGetThemAtTheNextSave) {
  StoreHome home;
  const fs::path log = home.claudeProjects() / "p" / "a.jsonl";
  writeFile(log, claudeExchange("A", "one", 0));
  {
    auto store = home.store();
    refreshed(store);
    appendFile(log, claudeExchange("B", "two", 60));
    refreshed(store);
  }
  const fs::path journal = derived(home, "journal");
  ASSERT_TRUE(fs::exists(journal));
  // Both as an earlier version wrote them; the journal's header names the
  // ledger file, so that file keeps its inode, size and times.
  std::string oldJournal;
  std::istringstream lines(readBytes(journal));
  for (std::string line; std::getline(lines, line);) oldJournal += withoutChecksum(line) + "\n";
  const std::string ledgerText = readBytes(home.ledgerPath);
  const std::string oldLedger = withoutChecksum(ledgerText);
  ASSERT_NE(oldLedger, ledgerText);
  // Padded to the same size in place (a JSON reader ignores the spaces).
  const std::string padded = oldLedger + std::string(ledgerText.size() - oldLedger.size(), ' ');
  struct stat before;
  ASSERT_EQ(::stat(home.ledgerPath.c_str(), &before), 0);
  {
    FILE* f = std::fopen(home.ledgerPath.c_str(), "r+");
    ASSERT_TRUE(f);
    std::fwrite(padded.data(), 1, padded.size(), f);
    std::fclose(f);
  }
  setModified(home.ledgerPath, before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
  writeFile(journal, oldJournal);

  auto store = home.store();
  Refreshed r = refreshed(store);
  EXPECT_EQ(r.filesRead, 0) << "the unchecked journal was applied";
  EXPECT_THAT(receiptPrompts(r.report), UnorderedElementsAre("one", "two"));

  appendFile(log, claudeExchange("C", "three", 120));
  Refreshed saved = refreshed(store);
  EXPECT_THAT(receiptPrompts(saved.report), UnorderedElementsAre("one", "two", "three"));
  EXPECT_FALSE(fs::exists(journal)) << "written whole";
  const std::string now = readBytes(home.ledgerPath);
  EXPECT_EQ(checkTrailingChecksum(now), ChecksumCheck::matches);
  EXPECT_EQ(*ReceiptStore::readLedgerFile(home.ledgerPath).value(), store.ledger());
}

// A log stamped in 2030 (its file says so; the clock says 2027) grows. One
// store reads the grown log; meanwhile another saves with its reading of
// the log from before. The grown reading is the later one and wins, so
// removing the log afterwards loses none of its prompts.
TEST(ReceiptStoreHazards, TheLaterReadingOfALogStampedInTheFutureWins) {
  StoreHome home;
  const fs::path log = home.claudeProjects() / "p" / "log.jsonl";
  const fs::path other = home.claudeProjects() / "p" / "other.jsonl";
  writeFile(log, claudeExchange("L1", "one", 0));
  constexpr int64_t k2030 = 1893456000;
  setModified(log, k2030);
  auto early = home.store();
  auto late = home.store();
  refreshed(early);
  refreshed(late);

  appendFile(log, claudeExchange("L2", "two", 60));  // modified now, before 2030
  writeFile(other, claudeExchange("O", "other", 0));
  setModified(other, k2030 + 86400);
  bool once = false;
  refreshed(late, std::nullopt, {}, [&] {
    if (once) return;
    once = true;
    // With room for one file, `early` reads only the newest, the other log,
    // and saves its old reading of the first log beside it.
    Refreshed e = refreshed(early, 1);
    EXPECT_EQ(e.report.remainingFiles, 1);
  });
  fs::remove(log);
  auto restarted = home.store();
  EXPECT_THAT(receiptPrompts(refreshed(restarted).report), UnorderedElementsAre("one", "two", "other"));
  EXPECT_THAT(receiptPrompts(refreshed(early).report), UnorderedElementsAre("one", "two", "other"));
}

// A ledger whose folder turns read-only (a read-only mount here; root may
// write anywhere else): after the logs change, every command still shows
// the receipts with what it read, and says that they were not saved.
TEST(ReceiptStoreHazards, AReadOnlyLedgerFolderStillAnswersWithWhatWasRead) {
  StoreHome home;
  PrivateTmpfs disk(home.ledgerFolder, 1 << 20);
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  const fs::path log = home.claudeProjects() / "p" / "a.jsonl";
  writeFile(log, claudeExchange("A", "first", 0));
  {
    auto store = home.store();
    refreshed(store);
  }
  const std::string saved = readBytes(home.ledgerPath);
  ASSERT_TRUE(disk.makeReadOnly()) << std::strerror(errno);
  appendFile(log, claudeExchange("B", "second", 60));
  for (int run = 0; run < 2; ++run) {
    auto store = home.store();
    store.setReceiptsOnly(run == 1);  // as a terminal command does
    auto report = store.refresh({}, std::nullopt);
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_THAT(receiptPrompts(*report), UnorderedElementsAre("first", "second"));
    ASSERT_TRUE(report->notSaved);
    EXPECT_THAT(*report->notSaved, HasSubstr("Read-only file system"));
  }
  EXPECT_EQ(readBytes(home.ledgerPath), saved);
}

// On a nearly full disk an append to the journal fails midway: the store
// answers with what it read, leaves no torn line, and saves again as soon
// as there is room for what it appends, long before there is room for a
// whole ledger.
TEST(ReceiptStoreHazards, AFullDiskCostsTheSaveOnlyUntilTheAppendFits) {
  StoreHome home;
  PrivateTmpfs disk(home.ledgerFolder, 2 << 20);
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  const fs::path log = home.claudeProjects() / "p" / "a.jsonl";
  std::string history;
  for (int i = 0; i < 1500; ++i) history += claudeExchange("H" + std::to_string(i), "old", i);
  writeFile(log, history);
  {
    auto store = home.store();
    refreshed(store);
  }
  const uint64_t ledgerBytes = fs::file_size(home.ledgerPath);
  ASSERT_GT(ledgerBytes, 256u << 10);
  // Fill the disk to its last few blocks.
  const fs::path filler = home.ledgerFolder / "filler";
  {
    FILE* f = std::fopen(filler.c_str(), "w");
    ASSERT_TRUE(f);
    std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  std::string grown;
  for (int i = 0; i < 100; ++i) grown += claudeExchange("N" + std::to_string(i), "new", 2000 + i);
  appendFile(log, grown);

  // A ledger that others may read is written whole, privately: the write
  // fails, while a terminal command's receipts are made beside it.
  ASSERT_EQ(::chmod(home.ledgerPath.c_str(), 0644), 0);
  {
    auto command = home.store();
    command.setReceiptsOnly(true);
    auto report = command.refresh({}, std::nullopt);
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_EQ(report->receipts->size(), 1600u);
    ASSERT_TRUE(report->notSaved);
    EXPECT_THAT(*report->notSaved, HasSubstr("No space left on device"));
  }
  ASSERT_EQ(::chmod(home.ledgerPath.c_str(), 0600), 0);

  auto store = home.store();
  auto full = store.refresh({}, std::nullopt);
  ASSERT_TRUE(full.ok()) << full.error().message;
  EXPECT_EQ(full->receipts->size(), 1600u);
  ASSERT_TRUE(full->notSaved);
  EXPECT_THAT(*full->notSaved, HasSubstr("No space left on device"));
  const std::string journal = fs::exists(derived(home, "journal")) ? readBytes(derived(home, "journal")) : "";
  EXPECT_TRUE(journal.empty() || journal.back() == '\n') << "no torn line stays";

  // Room for the append, far less than for the ledger.
  const uint64_t room = 160u << 10;
  ASSERT_LT(room, ledgerBytes);
  fs::resize_file(filler, fs::file_size(filler) - room);
  for (int run = 0; run < 2; ++run) {
    auto again = home.store();
    auto report = again.refresh({}, std::nullopt);
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_EQ(report->receipts->size(), 1600u);
    EXPECT_FALSE(report->notSaved) << *report->notSaved;
  }
  EXPECT_THAT(strayFiles(home.ledgerFolder), UnorderedElementsAre("filler"));
}

}  // namespace
}  // namespace tq
