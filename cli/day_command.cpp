/*
 * Reports a single calendar day, today unless one is named, as text, JSON or CSV. The command
 * settles scope and day, imports a window around that day, keeps one project's receipts if asked,
 * and has DailyUsage reduce them to the day. The result is split into prompts and usage without a
 * prompt, and the chosen output is printed from these lists. JSON and text show both parts and the
 * state of the import; CSV holds the prompts alone.
 */
#include <algorithm>
#include <cstdio>

#include "cli/commands.h"
#include "cli/day_argument.h"
#include "cli/output.h"
#include "cli/receipt_text.h"
#include "core/receipts/daily_usage.h"
#include "core/support/instant.h"
#include "core/support/money_format.h"
#include "cli/report_dates.h"
#include "cli/table.h"
#include "cli/terminal_width.h"
#include "cli/usage_report.h"
#include "core/pricing/codex_credit_estimate.h"
#include "core/support/json_writer.h"

namespace tq::cli {

namespace {

// A missing log folder is tested first: with nothing to read there may be no notes either, and the
// line would otherwise claim that every file was read.
void printImportStatus(const ImportReport& report) {
  std::vector<std::string> notes;
  // The failed count includes compressed files skipped for want of zstd, which get a note of their
  // own. With 5 failed and 2 of them compressed, the notes speak of 3 files and 2 compressed
  // files, not of 7.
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

// What each prompt's project is called among the day's projects.
std::vector<std::string> projectsOf(const std::vector<const Receipt*>& prompts) {
  // Labels are worked out from all folders together, so the whole list is built before the first
  // lookup. The result runs parallel to `prompts`: entry i belongs to prompt i, and callers index
  // it that way.
  std::vector<std::string_view> folders;
  for (const Receipt* r : prompts) folders.push_back(folderOf(r->workplace));
  const auto labels = projectLabels(folders);
  std::vector<std::string> projects;
  for (std::string_view folder : folders) projects.push_back(labels.at(folder));
  return projects;
}

// The day's receipts without a prompt, and their sums.
struct Unattributed {
  // Points into the receipts of the DailyUsage, which must outlive this and not be changed
  // meanwhile.
  std::vector<const Receipt*> receipts;
  UsageTotals totals;
};

// Every receipt in `prompts` must have a prompt, as it is dereferenced unchecked; dayCommand puts
// only such receipts there.
void printJson(LocalDate day, const DailyUsage& usage, const std::vector<const Receipt*>& prompts,
               const Unattributed& unattributed, const ModelTally& tally, const Calendar& calendar,
               const ImportReport& report) {
  const std::vector<std::string> projects = projectsOf(prompts);
  JsonWriter w;
  w.beginObject();
  w.key("date").string(day.toString());
  w.key("prompts").beginArray();
  for (size_t i = 0; i < prompts.size(); ++i) {
    const Receipt* r = prompts[i];
    w.beginObject();
    w.key("id").string(r->id.view());
    w.key("provider").string(rawValue(r->provider));
    w.key("sessionID").string(r->sessionID.view());
    w.key("time").string(isoDateTime(r->date, calendar));
    w.key("prompt").string(*r->prompt);
    const std::string_view folder = r->workplace.folder();
    // The project label is written for every prompt, while folder and branch are left out when
    // empty, so a reader must not count on those keys.
    w.key("project").string(projects[i]);
    if (!folder.empty()) w.key("folder").string(folder);
    if (!r->workplace.branch().empty()) w.key("branch").string(r->workplace.branch());
    writeUsageTotals(w, totals(*r));
    if (auto estimate = codexCreditEstimate(*r)) {
      w.key("codexCredits").decimal(estimate->credits);
      w.key("codexCreditsPartial").boolean(estimate->partial);
    }
    w.key("incomplete").boolean(r->incomplete);
    w.endObject();
  }
  w.endArray();
  w.key("unattributed").beginObject();
  w.key("entries").integer(static_cast<int64_t>(unattributed.receipts.size()));
  writeUsageTotals(w, unattributed.totals);
  w.endObject();
  w.key("total").beginObject();
  // Counts prompts only, although the day's totals beside it are not limited to the prompts listed
  // above.
  w.key("prompts").integer(static_cast<int64_t>(prompts.size()));
  writeUsageTotals(w, usage.totals);
  w.endObject();
  w.key("models").beginArray();
  for (const DailyUsage::Model& m : usage.models) writeModelLine(w, m.provider, m.name, m.totals);
  w.endArray();
  writeNotPriced(w, tally);
  w.key("partial").boolean(usage.partial);
  w.key("import").beginObject();
  // The raw count, still including files skipped for want of zstd; the text status subtracts them.
  w.key("failedFiles").integer(report.failedFiles);
  w.key("malformedLines").integer(report.malformedLines);
  w.key("remainingFiles").integer(report.remainingFiles);
  w.key("oversizedFiles").integer(report.oversizedFiles);
  w.endObject();
  w.endObject();
  std::printf("%s\n", w.text().c_str());
}

// The day's prompts, a line each: shown as a table, or as CSV.
Table promptTable(const std::vector<const Receipt*>& prompts, const Calendar& calendar) {
  // Cells are matched to columns by position: a column added, moved or removed here needs the same
  // change in the row below.
  Table table({Column("Time", "time").aligned(Align::right), Column("Provider", "provider").droppedAt(1),
               Column("Project", "project").wide().cut(), Column("Folder", "folder").csvOnly(),
               Column("Branch", "branch").wide().cut(), Column("Prompt", "prompt").cut(20),
               Column("Tokens", "tokens").aligned(Align::right), Column("USD", "usd").aligned(Align::decimal),
               Column("Credits", "codex_credits").droppedAt(2), Column("Estimated", "estimated").csvOnly(),
               Column("", "incomplete").droppedAt(3)});
  const std::vector<std::string> projects = projectsOf(prompts);
  for (size_t i = 0; i < prompts.size(); ++i) {
    const Receipt* r = prompts[i];
    const UsageTotals t = totals(*r);
    const auto estimate = codexCreditEstimate(*r);
    // Where a cell has two values, the first is for the terminal table and the second for CSV. The
    // prompt, for one, is shortened to a single line for the table but goes to CSV whole.
    table.add(Row{RowKind::normal,
                  {Cell(padLeft(shortTime(r->date, calendar), 8), isoDateTime(r->date, calendar)),
                   Cell(std::string(title(r->provider)), std::string(rawValue(r->provider))), Cell(projects[i]),
                   Cell(std::string(r->workplace.folder())), Cell(oneLine(r->workplace.branch()), std::string(r->workplace.branch())),
                   Cell(promptLine(*r->prompt, 48), std::string(*r->prompt)),
                   countCell(t.tokens.total()), moneyCell(t),
                   Cell(creditText(*r), estimate ? estimate->credits.toString() : ""),
                   Cell(t.estimatedEquivalentUSD ? "true" : "false"),
                   Cell(r->incomplete ? "(incomplete)" : "", r->incomplete ? "true" : "false")}});
  }
  return table;
}

}  // namespace

int dayCommand(const DayOptions& options) {
  std::optional<ReportScope> scope = ReportScope::of(options.report);
  if (!scope) return 2;
  const Calendar& calendar = scope->calendar;
  // Today as the report's calendar sees it, so --timezone can move it to a neighbouring date.
  LocalDate day = calendar.dayOf(currentInstant());
  if (options.day) {
    auto parsed = parseDay(*options.day, "day");
    if (!parsed) return 2;
    day = *parsed;
  }
  // A copy, because the options are const. For 10 May the window runs from the start of 9 May to
  // the start of 12 May, and DailyUsage picks the day itself out of it.
  ImportOptions import = options.report.import;
  import.window = windowAround(day, calendar);
  auto report = runImport(import);
  if (!report) return 1;

  // Filled only when a project was asked for; otherwise the report's own receipts are used without
  // this extra copy.
  std::vector<Receipt> ofProject;
  if (scope->project) {
    for (const Receipt& r : *report->receipts) {
      if (scope->inProject(r)) ofProject.push_back(r);
    }
  }
  DailyUsage usage = DailyUsage::of(scope->project ? ofProject : *report->receipts, calendar.startOfDay(day), calendar);
  // These pointers lead into `usage.receipts`, so `usage` must stay in place and unchanged until
  // the output is printed.
  std::vector<const Receipt*> prompts;
  Unattributed unattributed;
  ModelTally tally;
  for (const Receipt& r : usage.receipts) {
    if (r.prompt) {
      prompts.push_back(&r);
    } else {
      unattributed.receipts.push_back(&r);
      unattributed.totals.add(r);
    }
    // Tallied for both kinds, so an unpriced model is named even when its usage has no prompt.
    tally.add(r);
  }
  // Oldest first: a day reads from morning to night.
  auto byTime = [](const Receipt* a, const Receipt* b) { return a->date < b->date; };
  // Stable, so prompts with the same time keep the order they had in `usage.receipts`.
  std::stable_sort(prompts.begin(), prompts.end(), byTime);

  // JSON and CSV return before any of the text below is printed, which keeps standard output
  // parseable.
  if (scope->form == OutputForm::json) {
    printJson(day, usage, prompts, unattributed, tally, calendar, *report);
    return finishOutput();
  }
  if (scope->form == OutputForm::csv) {
    const std::string text = promptTable(prompts, calendar).csv();
    // Written by length and not as a format string, so a percent sign in a prompt is printed as it
    // is.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return finishOutput();
  }
  std::printf("%s \xC2\xB7 %s\n\n", day.toString().c_str(), plural(static_cast<int64_t>(prompts.size()), "prompt", "prompts").c_str());
  if (!prompts.empty()) {
    const std::string text = promptTable(prompts, calendar).text(outputWidth(), moneyDecimalSeparator());
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  if (prompts.empty()) std::printf("No prompts on this day.\n");

  // This usage has no row in the table, so without this line the rows could not be reconciled with
  // the day total.
  if (!unattributed.receipts.empty()) {
    const UsageTotals& t = unattributed.totals;
    std::printf("\nUnattributed usage: %s, %s tokens, %s\n",
                plural(static_cast<int64_t>(unattributed.receipts.size()), "entry", "entries").c_str(),
                format::count(t.tokens.total()).c_str(), costText(t).c_str());
  }

  std::printf("\nDay total: %s tokens, %s", format::count(usage.totals.tokens.total()).c_str(),
              costText(usage.totals).c_str());
  // Names a share of the amount just printed, not a sum to add to it.
  if (usage.totals.estimatedEquivalentUSD) {
    std::printf(" (%s of it estimated)", format::dollars(*usage.totals.estimatedEquivalentUSD).c_str());
  }
  std::printf("%s\n", usage.partial ? "; some logs of the day are incomplete" : "");
  const std::string notPriced = notPricedText(tally);
  if (!notPriced.empty()) std::printf("  %s\n", notPriced.c_str());
  for (const DailyUsage::Model& m : usage.models) {
    std::string name = modelText(m.name) + " (" + std::string(title(m.provider)) + ")";
    std::printf("  %s  %s tokens  %s\n", padRight(name, 44).c_str(),
                padLeft(format::count(m.totals.tokens.total()), 12).c_str(), padLeft(costText(m.totals), 10).c_str());
  }
  std::printf("\n");
  printImportStatus(*report);
  return finishOutput();
}

}  // namespace tq::cli
