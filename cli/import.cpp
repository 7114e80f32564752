#include "cli/import.h"

#include <unistd.h>

#include <cstdio>

#include "cli/output.h"
#include "cli/progress_bar.h"
#include "core/logs/log_locations.h"
#include "core/receipts/receipt_store.h"

namespace tq::cli {

ReceiptWindow windowAround(LocalDate day, const Calendar& calendar) {
  return ReceiptWindow{calendar.startOfDay(day.addingDays(-1)), calendar.startOfDay(day.addingDays(2))};
}

std::optional<ImportReport> runImport(const ImportOptions& options) {
  std::filesystem::path ledger = options.store ? std::filesystem::path(*options.store) : ReceiptStore::standardPath();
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
  return std::move(report).value();
}

}  // namespace tq::cli
