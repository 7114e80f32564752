// LedgerCache: the ledger file as this process knows it, kept in memory from
// one refresh to the next. What stands in memory is one of four states: no
// ledger yet, the receipt snapshot standing in for it (while nothing needed
// more), the ledger itself, or what is left of it after receipts were made
// taking its drafts apart (only the sources' stamps and counts stand then).
//
// It loads the ledger once, and again only when another process saved since
// (reloadIfChanged); it never writes the file before a load succeeded. A
// save holds the ledger's lock from reading to renaming, first reads again
// what others saved since and applies its changes on top, and appends to the
// journal unless the journal has grown to a quarter of the ledger file, when
// the file is written whole (see ledger_journal.h).
//
// Not thread-safe: the owner calls it from one thread at a time (a save runs
// the owner's work beside its write, see Meanwhile).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/pricing/pricing.h"
#include "core/receipts/import_report.h"
#include "core/receipts/ledger.h"
#include "core/receipts/ledger_file.h"
#include "core/receipts/log_files.h"
#include "core/receipts/receipt_snapshot.h"
#include "core/support/result.h"

namespace tq {

class LedgerCache {
 public:
  enum class State { notLoaded, fromSnapshot, loaded, takenApart };

  // `pricing` outlives the cache.
  LedgerCache(std::filesystem::path path, const Pricing& pricing);

  // Called when a load or save has waited about a second for another
  // process to release the ledger; it goes on waiting.
  void setLockWaiting(std::function<void()> waiting) { lockWaiting_ = std::move(waiting); }

  State state() const { return state_; }
  // Changes whenever what stands in memory is read from disk or dropped:
  // whatever was made from it before (receipts, comparisons) is stale then.
  uint64_t generation() const { return generation_; }
  // The file as this cache last read or wrote it.
  const LedgerVersion& version() const { return seen_; }

  // Drops what stands in memory when it was taken apart or another process
  // saved since, and loads the ledger then (or, when `mayUseSnapshot`, its
  // snapshot when one is current). After a failed load the state is
  // notLoaded, or fromSnapshot when the ledger could not replace it.
  Status reloadIfChanged(bool mayUseSnapshot);
  // Loads the ledger itself, from any state (see reloadIfChanged).
  Status load();

  // Whether what stands in memory holds `file` in its present state, read
  // by this version of the parsers (state fromSnapshot or loaded).
  bool alreadyRead(const LogFile& file) const;

  // In state fromSnapshot: its receipts (those within `window`, when given),
  // none when it turns out damaged; and its count of malformed lines.
  std::shared_ptr<const std::vector<Receipt>> snapshotReceipts(const std::optional<ReceiptWindow>& window);
  int64_t snapshotMalformedLines() const { return snapshot_->malformedLines(); }

  // The ledger in memory. Receipts made taking its drafts apart say so with
  // markTaken(): it is no ledger any more, and the next load reads the file.
  const Ledger& ledger() const { return ledger_; }
  Ledger& ledgerToTake() { return ledger_; }
  void markTaken() { state_ = State::takenApart; }

  // Sample id to the smallest table version it was ever priced with.
  std::map<std::string, std::string, std::less<>> savedRateVersions() const;
  // Gives every sample of `changes` the table version it was first priced
  // with in the ledger, or the current one for a sample new to it.
  void stampRateVersions(SourceChanges& changes) const;

  // Work done beside a save's write. It may call `written`, which waits for
  // the write and tells whether it succeeded; from then on the ledger in
  // memory and the changes are its own.
  using Meanwhile = std::function<void(const std::function<bool()>& written)>;
  // Saves `changes` and whatever else the ledger in memory lacks on disk;
  // the ledger in memory follows only a successful save. `meanwhile` runs
  // on this thread while the ledger file is written whole on another, when
  // the save writes it and did not read the ledger again first (the ledger
  // in memory and `changes` stay as they are while the write runs). When it
  // read the ledger again, generation() tells.
  Status save(SourceChanges& changes, const Meanwhile& meanwhile = {});
  // Whether the ledger in memory holds changes the file lacks.
  bool unsaved() const { return unsaved_; }

  // The malformed lines of the ledger in memory, with `unsaved` standing in
  // for the sources they replace when given. Summed once per state of the
  // ledger: a quiet refresh does not walk it.
  int64_t malformedLines(const SourceChanges* unsaved = nullptr) const;

  // Leaves the snapshot of the ledger in memory and `receipts` beside the
  // ledger, unless the one there is current or another process saved since.
  // `body`, when given, is the receipts' part made ahead. True when written.
  bool writeSnapshotIfStale(const std::vector<Receipt>& receipts, const ReceiptSnapshot::Body* body);

 private:
  Status load(bool mayUseSnapshot);
  Status readLocked();
  void drop();
  void cleanStoredPrompts();
  void keepNewerReadings(SourceChanges& changes) const;
  Status write(SourceChanges& changes, bool& reloaded, const Meanwhile& meanwhile);

  std::filesystem::path path_;
  LedgerFile file_;
  const Pricing& pricing_;
  std::function<void()> lockWaiting_;
  State state_ = State::notLoaded;
  uint64_t generation_ = 0;
  LedgerVersion seen_;  // the file as this cache last read or wrote it
  Ledger ledger_;
  LedgerText ledgerText_;  // the file's text, in step with ledger_
  // Instead of the ledger, in state fromSnapshot.
  std::optional<ReceiptSnapshot> snapshot_;
  std::shared_ptr<const std::vector<Receipt>> snapshotReceipts_;  // all of them, once read
  std::optional<std::string> snapshotOnDisk_;  // the key of the snapshot known to be on disk
  bool unsaved_ = false;  // the in-memory ledger holds changes the file lacks
  bool wholeWriteDue_ = false;  // the next save writes the ledger file whole (see LedgerFile::read)
  std::optional<uint64_t> journalCut_;  // the journal read last was not applied in full: what of it stays
  mutable std::optional<int64_t> malformedLines_;  // of the ledger in memory, once summed
};

}  // namespace tq
