// projects and sessions: one line per working folder, the dearest first,
// and one per session, the earliest first.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>
#include <memory>
#include <utility>

#include "cli/commands.h"
#include "cli/receipt_text.h"
#include "cli/report_dates.h"
#include "cli/usage_report.h"

namespace tq::cli {

namespace {

// An unpriced sum counts as zero dollars, so it sorts after everything with a positive cost. The
// zero is static because a reference to it is returned and must outlive the call.
const Decimal& dollarsOf(const UsageSums& sums) {
  static const Decimal kZero;
  return sums.all.totals.equivalentUSD ? *sums.all.totals.equivalentUSD : kZero;
}

// Returns 2 when the options give no scope and 1 when the import fails. The map's keys are views
// that own no text, so `imported` has to live until the cells have copied the folders.
int projectsReport(const ReportOptions& options) {
  std::optional<ReportScope> scope = ReportScope::of(options);
  if (!scope) return 2;
  std::optional<ImportReport> imported = importFor(*scope, options.import);
  if (!imported) return 1;

  UsageReport report;
  std::map<std::string_view, UsageSums> projects;
  DayFinder days(scope->calendar);
  for (const Receipt& r : *imported->receipts) {
    // A receipt that fails either test is left out of both its project's sums and the total, so
    // the two keep agreeing.
    if (!scope->inProject(r) || !scope->inRange(days.dayOf(r.date))) continue;
    projects[folderOf(r.workplace)].add(r, scope->breakdown);
    report.total.add(r, scope->breakdown);
  }
  std::vector<std::string_view> folders;
  for (const auto& [folder, sums] : projects) folders.push_back(folder);
  // Labels are made from all the folders together and looked up by folder below, where at() throws
  // for one that was not in the list.
  const auto names = projectLabels(std::move(folders));

  report.name = "projects";
  report.keys.push_back({Column("Project", "project").cut(), "project"});
  report.keys.push_back({Column("Folder", "folder").csvOnly(), "folder"});
  for (auto& [folder, sums] : projects) {
    // The sums are moved out of the map, so from here on they must be read from report.lines.
    report.lines.push_back({{Cell(names.at(folder)), Cell(std::string(folder))}, std::move(sums)});
  }
  // Equal dollars fall back to tokens: of two unpriced projects with 500 and 900 tokens, the one
  // with 900 comes first. If those are equal too, the stable sort keeps the map's order by folder.
  std::stable_sort(report.lines.begin(), report.lines.end(), [](const ReportLine& a, const ReportLine& b) {
    if (dollarsOf(a.sums) != dollarsOf(b.sums)) return dollarsOf(a.sums) > dollarsOf(b.sums);
    return a.sums.all.totals.tokens.total() > b.sums.all.totals.tokens.total();
  });
  return printUsageReport(report, *scope);
}

// `first` points into the imported receipts and is null only between the entry's insertion and the
// check that follows it.
struct Session {
  const Receipt* first = nullptr;  // its start: provider, id, time and workplace
  UsageSums sums;
};

int sessionsReport(const ReportOptions& options) {
  std::optional<ReportScope> scope = ReportScope::of(options);
  if (!scope) return 2;
  std::optional<ImportReport> imported = importFor(*scope, options.import);
  if (!imported) return 1;

  UsageReport report;
  // Session ids of one tool share long beginnings: hashed, not ordered.
  std::array<std::unordered_map<std::string_view, Session>, 2> sessions;
  DayFinder days(scope->calendar);
  for (const Receipt& r : *imported->receipts) {
    if (!scope->inProject(r) || !scope->inRange(days.dayOf(r.date))) continue;
    // Each provider has its own map, so the same id from two tools stays two sessions. `added`
    // tells a new entry, whose `first` is still null and must not be read.
    auto [it, added] = sessions[providerIndex(r.provider)].try_emplace(r.sessionID.view());
    Session& s = it->second;
    // Receipts come newest first: the last one seen is the session's start.
    if (added || r.date <= s.first->date) s.first = &r;
    s.sums.add(r, scope->breakdown);
    report.total.add(r, scope->breakdown);
  }
  // These pointers lead into the maps' own entries, so nothing may be erased from `sessions` until
  // the lines are built.
  std::vector<Session*> ordered;
  std::vector<std::string_view> folders;
  for (auto& ofProvider : sessions) {
    for (auto& [id, s] : ofProvider) {
      ordered.push_back(&s);
      folders.push_back(folderOf(s.first->workplace));
    }
  }
  // Provider and id together are unique, so sessions that start at the same instant still get a
  // fixed order, whatever order the hash maps gave.
  std::sort(ordered.begin(), ordered.end(), [](const Session* a, const Session* b) {
    const Receipt& x = *a->first;
    const Receipt& y = *b->first;
    if (x.date != y.date) return x.date < y.date;
    return x.provider != y.provider ? x.provider < y.provider : x.sessionID.view() < y.sessionID.view();
  });
  const auto names = projectLabels(std::move(folders));

  report.name = "sessions";
  // A session belongs to one provider, which has its own key column below.
  report.providerColumns = false;
  report.keys = {
      {Column("Start", "start"), "start"},
      // The time beside the day goes first where room is short.
      {Column("", "").textOnly().droppedAt(2), ""},
      {Column("Provider", "provider").droppedAt(1), "provider"},
      {Column("Project", "project").cut(), "project"},
      {Column("Branch", "branch").wide().cut(), "branch"},
      {Column("Session", "session").wide().cut(), "sessionID"},
      {Column("Folder", "folder").csvOnly(), "folder"},
  };
  report.lines.reserve(ordered.size());
  for (Session* s : ordered) {
    const Receipt& first = *s->first;
    const std::string_view folder = folderOf(first.workplace);
    const std::string_view id = first.sessionID.view();
    // The seven cells must stay in the order of report.keys. Where a cell takes two texts, the
    // first is the readable form and the second the exact value, such as the day beside the full
    // time with its offset.
    report.lines.push_back({{Cell(scope->calendar.dayOf(first.date).toString(), isoDateTime(first.date, scope->calendar)),
                             Cell(padLeft(shortTime(first.date, scope->calendar), 8)),
                             Cell(std::string(title(first.provider)), std::string(rawValue(first.provider))),
                             Cell(names.at(folder)), Cell(oneLine(first.workplace.branch()), std::string(first.workplace.branch())),
                             Cell(oneLine(id), std::string(id)), Cell(std::string(folder))},
                            std::move(s->sums)});
  }
  return printUsageReport(report, *scope);
}

}  // namespace

// The options are shared with the returned action because they must outlive this function: they
// are read only when the action runs.
Subcommand addProjectsCommand(CLI::App& app) {
  auto options = std::make_shared<ReportOptions>();
  CLI::App* command = app.add_subcommand("projects", "One line per project, the dearest first");
  addReportOptions(command, *options);
  return {command, [options] { return projectsReport(*options); }};
}

Subcommand addSessionsCommand(CLI::App& app) {
  auto options = std::make_shared<ReportOptions>();
  CLI::App* command = app.add_subcommand("sessions", "One line per session, the earliest first");
  addReportOptions(command, *options);
  return {command, [options] { return sessionsReport(*options); }};
}

}  // namespace tq::cli
