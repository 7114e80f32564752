// The receipt snapshot: a file beside the ledger holding what one version of
// the ledger gives, so that a run with nothing new to read needs neither to
// decode the ledger nor to reconcile it: the stamp of every source (to see
// that no log changed) and the receipts with empty billing preferences,
// indexed by date so that one day's receipts are read without the rest.
//
// It is derived data, never the only copy of anything: its key names the
// ledger version, the price tables and the program it was made with, and a
// snapshot whose key differs, or whose content is damaged, is not used. It
// is binary, for this machine only, and written without a flush to disk.
// An open snapshot keeps its file open and reads parts of it on demand; a
// replacement of the file by another process does not disturb it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pricing/pricing.h"
#include "core/receipts/import_report.h"
#include "core/receipts/ledger.h"
#include "core/receipts/ledger_file.h"
#include "core/records/receipt.h"

namespace tq {

class ReceiptSnapshot {
 public:
  struct Source {
    FileStamp stamp;
    bool current = false;  // read with the current collector version
  };

  // The key of the snapshot of ledger version `version` priced with
  // `pricing` by this very program; none when this program cannot tell
  // itself from another build (then no snapshot is used or written).
  static std::optional<std::string> key(const LedgerVersion& version, const Pricing& pricing);

  // The file content of the snapshot of `ledger` and its `receipts` (in the
  // order the store reports them).
  static std::string encode(std::string_view key, const Ledger& ledger, const std::vector<Receipt>& receipts);
  // The checksum of the head and of each block of receipts: a 64-bit sum
  // over whole words, enough to catch a torn or zeroed file at several
  // gigabytes a second. Public for tools that build snapshot files.
  static uint64_t checksum(std::string_view bytes);

  // The receipts' part of a snapshot, which depends on nothing else, so it
  // can be made ahead of the rest.
  struct Body;
  static std::shared_ptr<const Body> encodeBody(const std::vector<Receipt>& receipts);

  // The same content handed to `out` in a few parts, never as one text;
  // fails with the first failure of `out`. `body`, when it was made of
  // these very `receipts` (the same list, unchanged), is used instead of
  // encoding them again.
  static Status write(std::string_view key, const Ledger& ledger, const std::vector<Receipt>& receipts,
                      const TextOutput& out, const Body* body = nullptr);

  // Opens the snapshot at `path` when its key is `key` and its index is
  // whole; none otherwise (missing, stale, damaged, or no regular file).
  // Reads the key, the sources and the date index, not the receipts.
  static std::optional<ReceiptSnapshot> open(const std::filesystem::path& path, std::string_view key);
  // The same for the snapshot of whatever ledger version is there, as long
  // as this program made it with `pricing`: for a reader that cannot wait
  // for the ledger and takes an older state over none. Its receipts may
  // lack what was saved since (the sources' stamps tell which logs).
  static std::optional<ReceiptSnapshot> openAnyVersion(const std::filesystem::path& path, const Pricing& pricing);

  // The source under `path`, as the ledger has it; none when it has none.
  std::optional<Source> source(std::string_view path) const;
  // The sum of malformed lines over every source.
  int64_t malformedLines() const { return malformedLines_; }
  // The receipts dated within `window`, or all of them, in the snapshot's
  // order; none when the part read turns out damaged.
  std::optional<std::vector<Receipt>> receipts(const std::optional<ReceiptWindow>& window) const;

 private:
  struct File;
  ReceiptSnapshot() = default;
  // The snapshot file at `path`, open for reading; none when it cannot be opened.
  static std::shared_ptr<File> openFile(const std::filesystem::path& path);
  // open() on a file opened by openFile, read from its start.
  static std::optional<ReceiptSnapshot> readOpened(std::shared_ptr<File> file, std::string_view key);

  std::shared_ptr<const File> file_;
  int64_t malformedLines_ = 0;
};

}  // namespace tq
