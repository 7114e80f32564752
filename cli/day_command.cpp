#include <algorithm>
#include <cstdio>

#include "cli/commands.h"
#include "cli/day_argument.h"
#include "cli/output.h"
#include "cli/receipt_text.h"
#include "core/receipts/daily_usage.h"
#include "core/support/instant.h"
#include "core/support/money_format.h"

namespace tq::cli {

namespace {

std::string plural(int64_t n, const char* one, const char* many) {
  return format::count(n) + " " + (n == 1 ? one : many);
}

void printImportStatus(const ImportReport& report) {
  std::vector<std::string> notes;
  const int64_t failed = report.failedFiles - report.compressedWithoutZstd;
  if (report.remainingFiles) notes.push_back(plural(report.remainingFiles, "file", "files") + " left to read later");
  if (failed) notes.push_back(plural(failed, "file", "files") + " could not be read");
  if (report.compressedWithoutZstd) {
    notes.push_back(plural(report.compressedWithoutZstd, "compressed file", "compressed files") +
                    " skipped because zstd is missing");
  }
  if (report.oversizedFiles) notes.push_back(plural(report.oversizedFiles, "file", "files") + " too large to read");
  if (report.malformedLines) notes.push_back(plural(report.malformedLines, "malformed line", "malformed lines") + " skipped");
  if (report.readableProviders.empty()) {
    std::printf("Import: no log folder found for Codex or Claude Code.\n");
  } else if (notes.empty()) {
    std::printf("Import: every log file was read.\n");
  } else {
    std::string text;
    for (size_t i = 0; i < notes.size(); ++i) text += (i ? "; " : "") + notes[i];
    std::printf("Import: %s.\n", text.c_str());
  }
}

}  // namespace

int dayCommand(const DayOptions& options) {
  Calendar calendar = Calendar::current();
  LocalDate day = calendar.dayOf(currentInstant());
  if (options.day) {
    auto parsed = parseDay(*options.day, "day");
    if (!parsed) return 2;
    day = *parsed;
  }
  ImportOptions import = options.import;
  import.window = windowAround(day, calendar);
  auto report = runImport(import);
  if (!report) return 1;

  DailyUsage usage = DailyUsage::of(*report->receipts, calendar.startOfDay(day), calendar);
  std::vector<const Receipt*> prompts;
  std::vector<const Receipt*> unattributed;
  for (const Receipt& r : usage.receipts) (r.prompt ? prompts : unattributed).push_back(&r);
  // Oldest first: a day reads from morning to night.
  auto byTime = [](const Receipt* a, const Receipt* b) { return a->date < b->date; };
  std::stable_sort(prompts.begin(), prompts.end(), byTime);

  std::printf("%s \xC2\xB7 %s\n\n", day.toString().c_str(), plural(static_cast<int64_t>(prompts.size()), "prompt", "prompts").c_str());
  for (const Receipt* r : prompts) {
    UsageTotals t = totals(*r);
    std::string line = padLeft(shortTime(r->date, calendar), 8) + "  " + padRight(std::string(title(r->provider)), 11) +
                       "  " + padRight(promptLine(*r->prompt, 48), 48) + "  " +
                       padLeft(format::count(t.tokens.total()), 11) + "  " + padLeft(costText(t), 10);
    std::string credits = creditText(*r);
    if (!credits.empty()) line += "  " + credits;
    if (r->incomplete) line += "  (incomplete)";
    std::printf("%s\n", line.c_str());
  }
  if (prompts.empty()) std::printf("No prompts on this day.\n");

  if (!unattributed.empty()) {
    std::vector<ModelUsage> rows;
    for (const Receipt* r : unattributed) rows.insert(rows.end(), r->models.begin(), r->models.end());
    UsageTotals t = UsageTotals::of(rows);
    std::printf("\nUnattributed usage: %s, %s tokens, %s\n",
                plural(static_cast<int64_t>(unattributed.size()), "entry", "entries").c_str(),
                format::count(t.tokens.total()).c_str(), costText(t).c_str());
  }

  std::printf("\nDay total: %s tokens, %s", format::count(usage.totals.tokens.total()).c_str(),
              costText(usage.totals).c_str());
  if (usage.totals.estimatedEquivalentUSD) {
    std::printf(" (%s of it estimated)", format::dollars(*usage.totals.estimatedEquivalentUSD).c_str());
  }
  std::printf("%s\n", usage.partial ? "; some logs of the day are incomplete" : "");
  ModelTally tally;
  for (const Receipt& r : usage.receipts) tally.add(r);
  const std::string notPriced = notPricedText(tally);
  if (!notPriced.empty()) std::printf("  %s\n", notPriced.c_str());
  for (const DailyUsage::Model& m : usage.models) {
    std::string name = (m.name ? oneLine(*m.name) : std::string("(no model name)")) + " (" + std::string(title(m.provider)) + ")";
    std::printf("  %s  %s tokens  %s\n", padRight(name, 44).c_str(),
                padLeft(format::count(m.totals.tokens.total()), 12).c_str(), padLeft(costText(m.totals), 10).c_str());
  }
  std::printf("\n");
  printImportStatus(*report);
  return finishOutput();
}

}  // namespace tq::cli
