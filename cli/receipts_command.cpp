/*
 * Lists single receipts, as a table or as JSON, for one day, for today when no day is named, or
 * for all days. The options are settled first, then the import runs, and the receipts that match
 * the day and project are picked as pointers into its report. The report therefore has to outlive
 * the printing. Bad options return 2, a failed import 1, and otherwise the result of finishing the
 * output is returned.
 */
#include <cstdio>

#include "cli/commands.h"
#include "cli/day_argument.h"
#include "cli/output.h"
#include "cli/receipt_text.h"
#include "cli/report_options.h"
#include "core/records/records_json.h"
#include "core/support/instant.h"
#include "core/support/json_writer.h"
#include "core/support/money_format.h"

namespace tq::cli {

namespace {

// The size is checked after a whole receipt is written, so the buffer can pass this 1 MiB by up to
// one receipt.
constexpr size_t kFlushBytes = 1u << 20;

void printJson(const ImportReport& report, const std::vector<const Receipt*>& receipts) {
  JsonWriter w;
  w.beginObject();
  w.key("receipts").beginArray();
  // Written out as it goes: the text of every receipt at once would be as
  // large as a tenth of the logs.
  auto flush = [&w] {
    // Only the text is dropped: the writer goes on inside the same open array and object.
    std::fwrite(w.text().data(), 1, w.text().size(), stdout);
    w.clearText();
  };
  for (const Receipt* r : receipts) {
    writeJson(w, *r);
    if (w.size() >= kFlushBytes) flush();
  }
  w.endArray();
  w.key("readableProviders").beginArray();
  for (Provider p : kAllProviders) {
    if (report.readableProviders.count(p)) w.string(rawValue(p));
  }
  w.endArray();
  w.key("failedFiles").integer(report.failedFiles);
  w.key("malformedLines").integer(report.malformedLines);
  w.key("remainingFiles").integer(report.remainingFiles);
  w.key("oversizedFiles").integer(report.oversizedFiles);
  w.endObject();
  // Writes what is left, which for a short list is the whole document.
  flush();
  std::fputc('\n', stdout);
}

void printTable(const std::vector<const Receipt*>& receipts, const Calendar& calendar) {
  for (const Receipt* r : receipts) {
    UsageTotals t = totals(*r);
    std::string line = dayTimeText(r->date, calendar) + "  " + padRight(std::string(title(r->provider)), 11) + "  " +
                       padRight(r->prompt ? promptLine(*r->prompt, 50) : "(unattributed usage)", 50) + "  " +
                       padLeft(format::count(t.tokens.total()), 12) + "  " + padLeft(costText(t), 10);
    std::string credits = creditText(*r);
    if (!credits.empty()) line += "  " + credits;
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace

int receiptsCommand(const ReceiptsOptions& options) {
  std::optional<Calendar> zone = calendarOf(options.timezone);
  if (!zone) return 2;
  const Calendar& calendar = *zone;
  std::optional<LocalDate> day;
  if (options.day) {
    day = parseDay(*options.day, "--day");
    if (!day) return 2;
  } else if (!options.all) {
    day = calendar.dayOf(currentInstant());
  }
  ImportOptions import = options.import;
  // The window only narrows what is imported; the exact day is still checked for each receipt
  // below.
  if (day) import.window = windowAround(*day, calendar);
  auto report = runImport(import);
  if (!report) return 1;
  std::vector<const Receipt*> selected;
  for (const Receipt& r : *report->receipts) {
    // An empty `day` means that --all was given without --day, so no receipt is refused for its
    // date.
    if ((!day || calendar.dayOf(r.date) == *day) && (!options.project || inProject(r.workplace, *options.project))) {
      selected.push_back(&r);
    }
  }
  if (options.json) {
    printJson(*report, selected);
  } else {
    printTable(selected, calendar);
  }
  return finishOutput();
}

}  // namespace tq::cli
