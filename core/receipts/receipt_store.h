// ReceiptStore: imports the assistants' logs into the ledger file
// (receipts.json) and turns the ledger into receipts. A log file is read
// once and again only when its stamp changes; every problem with a single
// log file is counted in the report, never fatal.
//
// Several processes may share one ledger (the tray application all day, the
// terminal commands now and then). None of them ever loses what another
// saved: each holds the ledger's lock from reading to renaming (see
// LedgerFile), a refresh first takes in what others saved since this store
// last read or wrote the file, and a save that finds the file changed
// reads it again and applies this store's new sources on top. Of two
// readings of one log, the reading of its later state wins.
//
// A save appends the sources it changed to the ledger's journal and writes
// the ledger file whole only when the journal has grown to a quarter of it
// (see ledger_journal.h), so a tray refreshing beside a growing session
// writes about what the session adds, not the whole history each time.
//
// A refresh is a short sequence over four parts, each with its own job:
// the LedgerCache (the ledger in memory, its loads and saves), the LogImport
// (which logs changed, and reading them within a budget), the ReceiptSet
// (the receipts kept, made again per provider) and the SnapshotPolicy (when
// to leave a snapshot for the next process).
//
// Not thread-safe: the owner calls it from one thread (or one serial
// executor) at a time. A refresh may use worker threads internally; they
// are joined before it returns.
#pragma once

#include <array>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/logs/line_reader.h"
#include "core/logs/log_locations.h"
#include "core/pricing/pricing.h"
#include "core/receipts/import_report.h"
#include "core/receipts/ledger.h"
#include "core/receipts/ledger_cache.h"
#include "core/receipts/log_import.h"
#include "core/receipts/receipt_set.h"
#include "core/receipts/receipt_snapshot.h"
#include "core/receipts/snapshot_policy.h"
#include "core/records/billing.h"
#include "core/support/result.h"

namespace tq {

class ReceiptStore {
 public:
  // Files above this size are skipped when a byte budget is given.
  static constexpr uint64_t kPerFileLimit = LogImport::kPerFileLimit;
  // The budget the application passes on every refresh.
  static constexpr uint64_t kApplicationByteBudget = 25165824;

  // $XDG_DATA_HOME (when absolute), else ~/.local/share, then
  // "Tallyquill/receipts.json".
  static std::filesystem::path standardPath();

  // Loads the shipped price tables and the user's own from `userTables`
  // (see Pricing::addUserTables; none: only the shipped ones), and looks for
  // zstd in the folders of PATH, then /usr/bin and /usr/local/bin. Fails with
  // the shipped price tables' error, or with a clear message for a ledger
  // path that can never hold a ledger (empty, or a FIFO, folder or device);
  // a user table that cannot be used is only named in every report. The
  // ledger file is not touched until the first refresh.
  static Expected<std::unique_ptr<ReceiptStore>> open(
      std::filesystem::path path, LogLocations locations,
      const std::optional<std::filesystem::path>& userTables = Pricing::userTableFolder());

  // For tests and tools: explicit price tables and zstd program (none: no zstd).
  ReceiptStore(std::filesystem::path path, LogLocations locations, Pricing pricing,
               std::optional<std::filesystem::path> zstd);
  ~ReceiptStore();

  // Brings the ledger up to date with the log folders and returns every
  // receipt, or with a `window` only those dated within it. Without a byte
  // budget every changed file is read (several at once); with one, newest
  // files first until the budget is used, and files above kPerFileLimit are
  // skipped. Fails only when the ledger cannot be loaded; the file is never
  // rewritten before a load succeeded. When it cannot be saved (a read-only
  // folder, a full disk, something in the way of the lock or the journal),
  // the report still holds the receipts with what was read and says why in
  // `notSaved`; the logs are read again by the next refresh.
  Expected<ImportReport> refresh(const BillingPreferences& billing, std::optional<uint64_t> byteBudget,
                                 const std::function<void(const ImportProgress&)>& progress = {},
                                 const std::optional<ReceiptWindow>& window = std::nullopt);

  // Refreshes leave a receipt snapshot beside the ledger for the next
  // process to start from, when nothing new came in and the one there is
  // stale. A store that refreshes all day while logs grow (the tray) sets a
  // pause of its own between two such writes: the snapshot is as large as a
  // fifth of the ledger, and each change makes it stale.
  void setSnapshotPause(std::chrono::seconds pause) { snapshotPolicy_.setPause(pause); }

  // For a process that looks for changed logs every few seconds all day
  // (the tray): the log folders are watched (see LogWatch) instead of
  // listed on every refresh, so a refresh with nothing new looks at no log;
  // when watching cannot be had or stops working, refreshes list again.
  // `watchLimit` caps the watches held (tests).
  void setWatching(bool watching, size_t watchLimit = SIZE_MAX) { import_.setWatching(watching, watchLimit); }
  // Whether the last refresh found the logs through a watch (tests).
  bool watched() const { return import_.watched(); }

  // Log lines longer than this are counted malformed without being held
  // (LineReader::kDefaultMaxLine unless set; tests set small ones).
  void setLineLimit(size_t bytes) { import_.setLineLimit(bytes); }

  // Called on the refreshing thread when a refresh has waited about a
  // second for another process to release the ledger; it goes on waiting.
  void setLockWaiting(std::function<void()> waiting) { cache_.setLockWaiting(std::move(waiting)); }

  // For a process that refreshes once and then uses only the receipts (a
  // terminal command). Its refresh writes the ledger before it makes the
  // receipts, and they are made taking the drafts apart, so the two are
  // never held whole at once. The ledger is read again if needed later.
  void setReceiptsOnly(bool receiptsOnly) { receiptsOnly_ = receiptsOnly; }

  // The in-memory ledger (the state of the last successful load or save).
  // When every refresh so far was answered from the snapshot, or a
  // receipts-only refresh took it apart, the ledger is read first (for tools
  // and tests; an error leaves it empty).
  const Ledger& ledger();
  // Whether the ledger itself is in memory: false while every refresh was
  // answered from the snapshot, and after a receipts-only refresh (tests and tools).
  bool holdsLedger() const { return cache_.state() == LedgerCache::State::loaded; }

  // Sample id to the smallest table version it was ever priced with, in the
  // ledger in memory (see holdsLedger).
  std::map<std::string, std::string, std::less<>> savedRateVersions() const;

  // The tables every receipt is priced with.
  const Pricing& pricing() const { return pricing_; }

  // Prices with the user's own tables in `folder` beside the tables given
  // (see Pricing::addUserTables), and reads the folder again whenever a
  // refresh finds a table file in it added, changed or removed: receipts
  // are then priced anew, so a rate the user adds while the tray runs
  // prices what it lacked at the next refresh.
  void followUserTables(std::filesystem::path folder);

  // The ledger file's content: none when it does not exist; kDecoding for
  // content that is not a ledger, kUnsupportedSchema for another schema version.
  // With `text`, a ledger read also leaves the file's text there.
  static Expected<std::optional<Ledger>> readLedgerFile(const std::filesystem::path& path,
                                                        LedgerText* text = nullptr);

 private:
  Expected<ImportReport> refreshLedger(const BillingPreferences& billing, std::optional<uint64_t> byteBudget,
                                       const std::function<void(const ImportProgress&)>& progress,
                                       const std::optional<ReceiptWindow>& window);

  // The steps of refreshLedger(), in order.

  // The logs not read in their present state, as the ledger cache knows
  // them (see LogImport::changedLogs).
  std::vector<LogFile> changedLogs(bool takeInEvents, bool budgeted, ImportReport& report);
  // Fills `report` from the snapshot and returns true; false when the
  // snapshot turns out damaged.
  bool answerFromSnapshot(const std::optional<ReceiptWindow>& window, ImportReport& report);
  // Loads the ledger in place of the snapshot that judged `changed`, which
  // is found again (and `report` begun again) when the ledger differs from
  // the one the snapshot stood for.
  Status switchToLedger(bool budgeted, std::vector<LogFile>& changed, ImportReport& report);
  // Saves what `reading` took from the logs and keeps the receipts of the
  // ledger saved; with `snapshotBody`, the receipts' part of a snapshot is
  // made too when it can be made beside the write. When the save fails,
  // `unsaved` holds the receipts with the readings that were not saved.
  Status saveAndReconcile(LogReading& reading, const BillingPreferences& billing,
                          std::shared_ptr<const ReceiptSnapshot::Body>* snapshotBody,
                          std::shared_ptr<const std::vector<Receipt>>& unsaved);
  // Makes again the receipts the receipt set finds stale, and keeps them.
  void reconcile(const std::array<bool, 2>& changedProviders, const BillingPreferences& billing);
  // ReceiptSet::make on the ledger in memory, which the cache then knows as
  // taken apart when it was.
  std::shared_ptr<const std::vector<Receipt>> makeReceipts(const std::array<bool, 2>& providers,
                                                           const BillingPreferences& billing, SourceChanges& changes,
                                                           const std::function<bool()>* mayTake = nullptr);
  // `receipts` (those within `window`, when given) and the count of
  // malformed lines of the ledger, with `changes` when given, go into `report`.
  void fillReport(const std::optional<ReceiptWindow>& window, ImportReport& report,
                  const std::shared_ptr<const std::vector<Receipt>>& receipts,
                  const SourceChanges* changes = nullptr) const;

  // Reads the user's tables again when their files changed; true when it did.
  bool takeInUserTables();

  Pricing pricing_;
  Pricing shipped_;  // pricing_ without the user's tables (when followed)
  std::optional<std::filesystem::path> userFolder_;
  std::string userFilesSeen_;  // what the user's folder held when last read
  LedgerCache cache_;    // holds on to pricing_
  ReceiptSet receipts_;  // holds on to pricing_
  LogImport import_;
  SnapshotPolicy snapshotPolicy_;
  bool receiptsOnly_ = false;
};

}  // namespace tq
