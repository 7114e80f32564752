#include "cli/import.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/output.h"
#include "cli/progress_bar.h"
#include "cli/receipt_text.h"
#include "core/logs/log_locations.h"
#include "core/receipts/log_files.h"
#include "core/receipts/receipt_store.h"

namespace tq::cli {

ReceiptWindow windowAround(LocalDate day, const Calendar& calendar) {
  return ReceiptWindow{calendar.startOfDay(day.addingDays(-1)), calendar.startOfDay(day.addingDays(2))};
}

namespace {

// Says which assistant's logs were not found and how to point at them: an
// empty report alone reads as a quiet day. Not an error: a new user may
// have used one assistant, or neither yet.
void printMissingLogRoots(const ImportReport& report, const LogLocations& locations) {
  const struct {
    Provider provider;
    const char* name;
    const std::filesystem::path& folder;
    const char* variable;
  } providers[] = {
      {Provider::codex, "Codex", locations.codex, "CODEX_HOME"},
      {Provider::claude, "Claude Code", locations.claude, "CLAUDE_CONFIG_DIR"},
  };
  const std::vector<LogFolder> roots = logRootPaths(locations);
  for (const auto& p : providers) {
    if (report.readableProviders.count(p.provider)) continue;
    // A root that is there but cannot be opened is a failure the report counts.
    bool present = false;
    for (const LogFolder& root : roots) {
      std::error_code error;
      present = present || (root.provider == p.provider && std::filesystem::exists(root.path, error));
    }
    if (!present) std::fprintf(stderr, "tallyquill: no %s logs at %s; set %s\n", p.name, p.folder.c_str(), p.variable);
  }
}

}  // namespace

std::filesystem::path ledgerPath(const ImportOptions& options) {
  return options.store ? std::filesystem::path(*options.store) : ReceiptStore::standardPath();
}

std::optional<ImportReport> runImport(const ImportOptions& options, std::optional<Pricing>* pricing) {
  const std::filesystem::path ledger = ledgerPath(options);
  auto store = ReceiptStore::open(ledger, LogLocations::standard());
  if (!store.ok()) {
    printError(store.error().message);
    return std::nullopt;
  }
  // Only the report is used after the refresh.
  (*store)->setReceiptsOnly(true);
  ProgressBar bar(stderr, ::isatty(STDERR_FILENO) == 1);
  (*store)->setLockWaiting([&] {
    bar.finish();  // the message must not land inside the bar's line
    std::fprintf(stderr, "tallyquill: another Tallyquill process is using %s; waiting for it to finish\n",
                 ledger.c_str());
  });
  auto report = (*store)->refresh(
      BillingPreferences{}, options.budget,
      [&](const ImportProgress& p) { bar.update(p.bytesDone, p.bytesTotal, p.filesDone, p.filesTotal); },
      options.window);
  bar.finish();
  if (pricing && report.ok()) *pricing = (*store)->pricing();
  // A command prints the report and ends: the system then takes back the
  // store's memory at once, where freeing a ledger of millions of records
  // one by one first would hold the output back. So the store is let go.
  static_cast<void>((*store).release());
  if (!report.ok()) {
    printError(report.error().message);
    return std::nullopt;
  }
  // The command still shows what it read; standard error says it was not
  // kept, so `--json` output stays as it is.
  if (report->notSaved) {
    std::fprintf(stderr, "tallyquill: warning: the receipts shown were read from the logs but not saved: %s\n",
                 report->notSaved->c_str());
  }
  // A table of the user's own that could not be read leaves its models
  // unpriced; the command still runs on the others.
  for (const SkippedPriceTable& skipped : report->skippedPriceTables) {
    // The reason may quote the file's own text: made safe for the terminal.
    std::fprintf(stderr, "tallyquill: skipped the price table %s: %s\n", oneLine(skipped.file.string()).c_str(),
                 oneLine(skipped.reason).c_str());
  }
  printMissingLogRoots(*report, LogLocations::standard());
  return std::move(report).value();
}

}  // namespace tq::cli
