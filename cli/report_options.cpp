/*
 * Registers the options that reports share, then turns the raw texts they leave behind into a
 * checked scope. The add functions bind CLI11 options to fields of the caller's structs, so those
 * structs must outlive the parse that fills them. ReportScope::of runs after the parse and reads
 * days and zone, stopping at the first bad one; importFor then takes the import window from that
 * scope. The folder functions label projects and match them by the same trimmed path that folderOf
 * gives.
 */
#include "cli/report_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "cli/output.h"
#include "cli/receipt_text.h"
#include "cli/report_dates.h"
#include "core/receipts/receipt_store.h"
#include "core/records/project_name.h"

namespace tq::cli {

void addStoreOption(CLI::App* command, ImportOptions& options) {
  // A ledger's folder is made only at the standard place: anywhere else a
  // missing folder is far more likely a typo than a wish for a new tree.
  static const CLI::Validator storeFolder(
      [](std::string& text) -> std::string {
        if (text.empty()) return {};  // the store itself says why an empty path cannot be used
        // Made absolute first because a bare "ledger.json" has an empty parent path; from /home/u
        // it becomes /home/u/ledger.json, whose parent can be tested.
        const std::filesystem::path path = std::filesystem::absolute(text).lexically_normal();
        if (path == ReceiptStore::standardPath().lexically_normal()) return {};
        std::error_code error;
        // The error_code overload answers false for a folder that is missing or can't be examined,
        // where the other one could throw out of the parser.
        if (std::filesystem::is_directory(path.parent_path(), error)) return {};
        return "the folder " + path.parent_path().string() + " does not exist";
      },
      "FILE");
  command->add_option("--store", options.store, "Ledger file (default: the standard location)")->check(storeFolder);
}

void addProjectAndZoneOptions(CLI::App* command, std::optional<std::string>& project,
                              std::optional<std::string>& timezone) {
  command->add_option("--project", project, "Only this project: its folder, or the end of it (\"app\", \"client/app\")")
      ->type_name("NAME");
  command->add_option("--timezone", timezone, "Count days in this zone (an IANA name) instead of TZ's")
      ->type_name("ZONE");
}

void addReportOptions(CLI::App* command, ReportOptions& options, ReportFlags flags) {
  if (flags.range) {
    command->add_option("--since", options.since, "First day (YYYY-MM-DD or YYYYMMDD)")->type_name("DAY");
    command->add_option("--until", options.until, "Last day (YYYY-MM-DD or YYYYMMDD)")->type_name("DAY");
  }
  addProjectAndZoneOptions(command, options.project, options.timezone);
  if (flags.breakdown) command->add_flag("--breakdown", options.breakdown, "A line per model under each row");
  auto* json = command->add_flag("--json", options.json, "Print JSON");
  if (flags.csv) command->add_flag("--csv", options.csv, "Print CSV (RFC 4180)")->excludes(json);
  addStoreOption(command, options.import);
}

// The result is a view into the text that `place` hands out, not a copy. A lone "/" stays, so the
// root folder isn't mistaken for an unknown one.
std::string_view folderOf(const Workplace& place) {
  std::string_view folder = place.folder();
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  return folder;
}

// The map's keys are the views passed in, so the texts behind them must outlive it.
std::map<std::string_view, std::string> projectLabels(std::vector<std::string_view> folders) {
  // Many rows share a folder; names are made once per folder.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  // The empty text sorts before all others and repeats are gone, so looking at the front is
  // enough. It must not reach projectNames, as its label is set by hand below.
  if (!folders.empty() && folders.front().empty()) folders.erase(folders.begin());
  const std::vector<std::string> names = projectNames(folders);
  std::map<std::string_view, std::string> labels{{"", kUnknownProject}};
  for (size_t i = 0; i < folders.size(); ++i) labels.emplace(folders[i], oneLine(names[i]));
  return labels;
}

// Both sides are compared without trailing slashes. For a place with no folder, the project must
// be exactly kUnknownProject.
bool inProject(const Workplace& place, std::string_view project) {
  const std::string_view folder = folderOf(place);
  if (folder.empty()) return project == kUnknownProject;
  while (project.size() > 1 && project.back() == '/') project.remove_suffix(1);
  if (folder == project) return true;
  // The character before the match must be a slash, so only whole components count. In
  // "/home/u/client/app" (18 characters), "client/app" (10) finds the slash at index 7, while "pp"
  // finds "a" at 15 and is refused. A project starting with "/" has to equal the whole folder.
  return !project.empty() && project.front() != '/' && folder.size() > project.size() &&
         folder.ends_with(project) && folder[folder.size() - project.size() - 1] == '/';
}

std::optional<Calendar> calendarOf(const std::optional<std::string>& timezone) {
  if (!timezone) return Calendar::current();
  std::optional<Calendar> calendar = Calendar::withZone(*timezone);
  if (!calendar) printError("unknown time zone '" + *timezone + "': expected an IANA name such as Europe/Berlin");
  return calendar;
}

std::optional<ReportScope> ReportScope::of(const ReportOptions& options) {
  std::optional<LocalDate> since, until;
  if (options.since && !(since = parseRangeDay(*options.since, "--since"))) return std::nullopt;
  if (options.until && !(until = parseRangeDay(*options.until, "--until"))) return std::nullopt;
  // Equal days pass and make a range of one day.
  if (since && until && *until < *since) {
    printError("--since " + since->toString() + " is after --until " + until->toString());
    return std::nullopt;
  }
  std::optional<Calendar> calendar = calendarOf(options.timezone);
  if (!calendar) return std::nullopt;
  ReportScope scope{*calendar, since, until, options.project};
  // JSON wins if both flags are set; on the command line they exclude each other.
  scope.form = options.json ? OutputForm::json : options.csv ? OutputForm::csv : OutputForm::table;
  scope.breakdown = options.breakdown;
  return scope;
}

std::optional<ReceiptWindow> ReportScope::window() const {
  if (!since && !until) return std::nullopt;
  // Needs Instant to be a floating-point type: for an integer type infinity() is 0, which would
  // turn an open side into a real bound.
  constexpr Instant kForever = std::numeric_limits<Instant>::infinity();
  // The end is the start of the day after `until`, so 2025-12-13 is covered up to the start of
  // 2025-12-14, even when a clock change makes that day longer or shorter than 24 hours.
  return ReceiptWindow{since ? calendar.startOfDay(*since) : -kForever,
                       until ? calendar.startOfDay(until->addingDays(1)) : kForever};
}

std::optional<ImportReport> importFor(const ReportScope& scope, const ImportOptions& import) {
  // Works on a copy, so the caller's options keep their own window; the one from the scope
  // replaces it here, even when it is none.
  ImportOptions windowed = import;
  windowed.window = scope.window();
  return runImport(windowed);
}

}  // namespace tq::cli
