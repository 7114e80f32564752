#include "cli/import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "cli/progress_bar.h"
#include "core/logs/log_locations.h"
#include "core/receipts/log_files.h"
#include "core/receipts/receipt_store.h"

namespace tq::cli {

void printError(const std::string& message) { std::fprintf(stderr, "tallyquill: error: %s\n", message.c_str()); }

int finishOutput() {
  const int flushError = std::fflush(stdout) == 0 ? 0 : errno;
  if (!std::ferror(stdout)) return 0;
  std::string message = "cannot write to standard output";
  if (flushError) message += std::string(": ") + std::strerror(flushError);
  printError(message);
  return 1;
}

Instant now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  double seconds = std::chrono::duration<double>(since).count();
  return instantFromUnix(seconds);
}

std::optional<LocalDate> parseDay(const std::string& text, const std::string& what) {
  auto day = LocalDate::parse(text);
  if (!day) printError("invalid " + what + " \"" + text + "\": expected a date as YYYY-MM-DD");
  return day;
}

namespace {

// Whether zstd is in one of the places ReceiptStore::open looks for it.
bool zstdFound() {
  for (const char* candidate : {"/usr/bin/zstd", "/opt/homebrew/bin/zstd", "/usr/local/bin/zstd"}) {
    struct stat st;
    if (::stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate, X_OK) == 0) return true;
  }
  return false;
}

// The compressed logs that, after a refresh without zstd, are still not in
// the ledger as they are on disk: the refresh tried each and could not read
// it. A refresh answered without the ledger read no file at all.
int64_t compressedLogsNotRead(ReceiptStore& store, const LogLocations& locations) {
  if (!store.holdsLedger()) return 0;
  const Ledger& ledger = store.ledger();
  int64_t count = 0;
  for (const LogFile& file : listLogFiles(locations).files) {
    if (!file.compressed) continue;
    auto source = ledger.sources.find(file.logicalFile);
    if (source == ledger.sources.end() || !(source->second.stamp == file.stamp)) ++count;
  }
  return count;
}

}  // namespace

ReceiptWindow windowAround(LocalDate day, const Calendar& calendar) {
  return ReceiptWindow{calendar.startOfDay(day.addingDays(-1)), calendar.startOfDay(day.addingDays(2))};
}

std::optional<ImportReport> runImport(const ImportOptions& options, int64_t* compressedWithoutZstd) {
  std::filesystem::path url = options.store ? std::filesystem::path(*options.store) : ReceiptStore::standardURL();
  const LogLocations locations = LogLocations::standard();
  auto store = ReceiptStore::open(url, locations);
  if (!store.ok()) {
    printError(store.error().message);
    return std::nullopt;
  }
  ProgressBar bar(stderr, ::isatty(STDERR_FILENO) == 1);
  (*store)->setLockWaiting([&] {
    bar.finish();  // the message must not land inside the bar's line
    std::fprintf(stderr, "tallyquill: another Tallyquill process is using %s; waiting for it to finish\n",
                 url.c_str());
  });
  auto report = (*store)->refresh(
      BillingPreferences{}, options.budget,
      [&](const ImportProgress& p) { bar.update(p.bytesDone, p.bytesTotal, p.filesDone, p.filesTotal); },
      options.window);
  bar.finish();
  if (!report.ok()) {
    printError(report.error().message);
    return std::nullopt;
  }
  if (compressedWithoutZstd) {
    *compressedWithoutZstd = zstdFound() ? 0 : std::min(compressedLogsNotRead(**store, locations), report->failedFiles);
  }
  return std::move(report).value();
}

}  // namespace tq::cli
