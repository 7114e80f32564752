// One import for a terminal command: opens the ledger (the standard one or
// --store), refreshes it over the standard log locations with empty billing
// preferences, and draws a progress bar on standard error when that is a
// terminal. When another process holds the ledger for more than about a
// second, says so on standard error and waits. Errors are printed for the
// user; the caller only sees none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/pricing/pricing.h"
#include "core/receipts/import_report.h"
#include "core/support/calendar.h"

namespace tq::cli {

struct ImportOptions {
  std::optional<std::string> store;  // ledger file; the standard location when absent
  std::optional<uint64_t> budget;    // bytes; none: read every changed file
  // The receipts the command shows lie within it: the report holds only
  // those, which spares a repeat run reading the rest of the history.
  std::optional<ReceiptWindow> window;
};

// A window that holds every receipt dated on `day` in `calendar`, with a
// day to spare on both sides (the command picks the day's own).
ReceiptWindow windowAround(LocalDate day, const Calendar& calendar);

// The ledger file `options` name: --store, else the standard location.
std::filesystem::path ledgerPath(const ImportOptions& options);

// With `pricing`, also hands out the price tables the receipts were priced
// with (the user's own included), so a caller need not load them again.
std::optional<ImportReport> runImport(const ImportOptions& options, std::optional<Pricing>* pricing = nullptr);

}  // namespace tq::cli
