// daily, weekly and monthly: one line per calendar day, week or month of
// the report's zone, oldest first.
#include <CLI/CLI.hpp>

#include <map>
#include <memory>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/report_dates.h"
#include "cli/usage_report.h"

namespace tq::cli {

namespace {

enum class Period { day, week, month };

// `startOfWeek` can be set for the weekly command only, the one that registers the option.
struct PeriodOptions {
  ReportOptions report;
  std::optional<std::string> startOfWeek;
};

int periodReport(Period period, const PeriodOptions& options) {
  std::optional<ReportScope> scope = ReportScope::of(options.report);
  if (!scope) return 2;
  Weekday first = 0;
  if (period == Period::week) {
    // The locale's day always gives a value, so an empty result means the option was given and not
    // understood. That is why the error may dereference it.
    std::optional<Weekday> given =
        options.startOfWeek ? parseWeekday(*options.startOfWeek) : std::optional<Weekday>(localeFirstWeekday());
    if (!given) {
      printError("invalid --start-of-week \"" + *options.startOfWeek + "\": expected a day such as monday or sunday");
      return 2;
    }
    first = *given;
  }
  std::optional<ImportReport> imported = importFor(*scope, options.report.import);
  if (!imported) return 1;

  UsageReport report;
  // Keyed by the first day of each period, which also sorts the lines oldest first; a period
  // without receipts gets no line.
  std::map<LocalDate, UsageSums> periods;
  DayFinder days(scope->calendar);
  for (const Receipt& r : *imported->receipts) {
    if (!scope->inProject(r)) continue;
    const LocalDate day = days.dayOf(r.date);
    // Tests the receipt's own day, not the start of its period. A range from a Wednesday still
    // yields a line dated to that week's first day, but its sums begin on Wednesday.
    if (!scope->inRange(day)) continue;
    // With weeks starting on Monday, 2025-05-14 gets the key 2025-05-14, 2025-05-12 or 2025-05-01
    // for day, week or month.
    const LocalDate key = period == Period::day    ? day
                          : period == Period::week ? weekStart(day, first)
                                                   : LocalDate{day.year, day.month, 1};
    periods[key].add(r, scope->breakdown);
    report.total.add(r, scope->breakdown);
  }

  const char* header = period == Period::day ? "Date" : period == Period::week ? "Week" : "Month";
  const char* name = period == Period::day ? "date" : period == Period::week ? "week" : "month";
  report.name = period == Period::day ? "days" : period == Period::week ? "weeks" : "months";
  report.keys.push_back({Column(header, name), name});
  // The sums are moved out, so the map must not be read after this loop.
  for (auto& [key, sums] : periods) {
    const std::string text = period == Period::month ? monthText(key) : key.toString();
    report.lines.push_back({{Cell(text)}, std::move(sums)});
  }
  return printUsageReport(report, *scope);
}

// CLI11 fills the options while parsing, after this function has returned. The shared pointer held
// by the returned callback keeps them alive until then and through the run, so that callback must
// be kept until parsing is done.
Subcommand addPeriodCommand(CLI::App& app, Period period, const char* name, const char* description) {
  auto options = std::make_shared<PeriodOptions>();
  CLI::App* command = app.add_subcommand(name, description);
  addReportOptions(command, options->report);
  if (period == Period::week) {
    command->add_option("--start-of-week", options->startOfWeek,
                        "The day weeks start on (monday ... sunday; default: the locale's)")
        ->type_name("DAY");
  }
  return {command, [period, options] { return periodReport(period, *options); }};
}

}  // namespace

Subcommand addDailyCommand(CLI::App& app) { return addPeriodCommand(app, Period::day, "daily", "One line per day"); }
Subcommand addWeeklyCommand(CLI::App& app) {
  return addPeriodCommand(app, Period::week, "weekly", "One line per week");
}
Subcommand addMonthlyCommand(CLI::App& app) {
  return addPeriodCommand(app, Period::month, "monthly", "One line per month");
}

}  // namespace tq::cli
