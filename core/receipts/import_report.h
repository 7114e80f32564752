// What one refresh of the receipt store found.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/pricing/price_table.h"
#include "core/records/provider.h"
#include "core/records/receipt.h"
#include "core/support/instant.h"

namespace tq {

// The stretch of time [from, to) whose receipts a caller wants, when it
// shows only part of the history.
struct ReceiptWindow {
  Instant from = 0;
  Instant to = 0;
  bool contains(Instant date) const { return date >= from && date < to; }
};

struct ImportReport {
  // Newest date first; equal dates by id in text order. Shared and immutable:
  // a refresh that changes nothing hands out the same list again.
  std::shared_ptr<const std::vector<Receipt>> receipts = std::make_shared<std::vector<Receipt>>();
  std::set<Provider> readableProviders;  // a log folder existed and could be listed
  int64_t failedFiles = 0;     // listing, inspection, reading or decompression failed
  int64_t compressedWithoutZstd = 0;  // of the failed: compressed logs, with no zstd program to read them
  int64_t malformedLines = 0;  // over every source in the ledger
  int64_t remainingFiles = 0;  // changed files left for a later refresh (byte budget)
  int64_t oversizedFiles = 0;  // changed files too large to read with a budget
  // Why what was read could not be saved; the receipts include it all the
  // same. None when the ledger is up to date on disk.
  std::optional<std::string> notSaved;
  // The user's own price-table files that were left out, and why (the same
  // in every report of one store).
  std::vector<SkippedPriceTable> skippedPriceTables;
};

}  // namespace tq
