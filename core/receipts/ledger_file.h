// The ledger on disk, shared by every process of the user: the ledger file
// (receipts.json) and, in the folder of its final target, the journal of
// what was saved since the ledger file was last written whole (see
// ledger_journal.h), a lock file that the processes take turns on, and the
// receipt snapshot derived from the ledger. A ledger path that is a symbolic
// link is followed, never replaced: the file it leads to is what gets
// replaced.
//
// Whoever reads or replaces the ledger holds the lock from the read to the
// rename, and the first thing a lock holder does is remove the temporary
// files that killed writers left behind (nobody else can be writing one).
// A LedgerFile belongs to one thread at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/receipts/ledger.h"
#include "core/support/file_io.h"
#include "core/support/file_lock.h"
#include "core/support/result.h"

namespace tq {

// What a process knows of the ledger on disk, to tell whether another
// process saved since: the versions of the ledger file and of its journal
// (none: no such file).
struct LedgerVersion {
  std::optional<FileVersion> file;
  std::optional<FileVersion> journal;
  bool operator==(const LedgerVersion&) const = default;
};

class LedgerFile {
 public:
  explicit LedgerFile(std::filesystem::path path) : path_(std::move(path)) {}

  // Refuses a path that can never hold a ledger: an empty one, or one at
  // which (through any links) something other than a regular file stands,
  // such as a FIFO, which would block every read. A missing file is fine.
  static Status checkPath(const std::filesystem::path& path);

  // Waits for the lock of the ledger (`waiting` is called once when that
  // takes longer than about a second), then removes stale temporary files.
  // With `createFolder` the ledger's folder is created first (mode 0700);
  // without, a missing folder gives no lock and no error: there is nothing
  // to read or clean up.
  Expected<std::optional<FileLock>> lock(const std::function<void()>& waiting, bool createFolder);

  // The version on disk now (a stat; no lock needed).
  Expected<LedgerVersion> version() const;

  // Reads the ledger, with its journal applied: none when there is no
  // ledger file. kDecoding for content that is not a ledger, kUnsupportedSchema
  // for another schema version, kPosix for a file that cannot be read or is
  // no regular file. With `text`, also the ledger file, kept open, and
  // where its sources lie (those the journal changed have no span); with
  // `version`, the version that was read. A ledger file whose checksum does
  // not match fails as kDecoding, saying it is damaged. `wholeWriteDue` is
  // set when the next save should write the ledger whole: there is a journal
  // but no ledger file, the file may be read by others, or the file or an
  // applied journal line has no checksum (written by an earlier version).
  // `journalCut` is set when the journal could not be applied in full (torn,
  // damaged, or left from an earlier ledger file): to the bytes of it that
  // were applied, which the next append keeps. A link or anything else
  // but a regular file of this user at the journal's name is not read (see
  // write).
  Expected<std::optional<Ledger>> read(LedgerText* text, LedgerVersion* version, bool* wholeWriteDue = nullptr,
                                       std::optional<uint64_t>* journalCut = nullptr) const;

  // Replaces the ledger file's content atomically (see
  // replaceFileAtomically) with the text `content` hands to its output, then
  // removes the journal it takes in, and gives the new version and, with
  // `written`, the new file open for reading. Refuses, with a message naming
  // it, a link or anything else but a regular file of this user at the
  // journal's name.
  // REQUIRES: the lock is held.
  Status write(const std::function<Status(const TextOutput&)>& content, LedgerVersion* version,
               FileDescriptor* written = nullptr) const;

  // Appends `entries` (lines of appendJournalEntry) to the journal, flushed
  // to disk, starting the journal first when `version` has none or `cutTo`
  // is 0, else cutting it back to `cutTo` bytes first when given; `version`
  // becomes the new version. Refuses what write() refuses. REQUIRES: the
  // lock is held, `version` is the version on disk, and its journal was
  // applied in full when read, or `cutTo` is the journalCut of that read.
  Status appendToJournal(std::string_view entries, LedgerVersion* version,
                         std::optional<uint64_t> cutTo = std::nullopt) const;

  // Where the receipt snapshot of this ledger is (see receipt_snapshot.h).
  Expected<std::filesystem::path> snapshotPath() const;
  // Replaces the snapshot with the content `content` hands to its output,
  // atomically but without a flush to disk: it can always be made again.
  // REQUIRES: the lock is held.
  Status writeSnapshot(const std::function<Status(const TextOutput&)>& content) const;

  // Where the lock file of the ledger at `path` is, for tools and tests that
  // must hold it themselves.
  static Expected<std::filesystem::path> lockPath(const std::filesystem::path& path);

 private:
  std::filesystem::path path_;
};

}  // namespace tq
