// What every report takes: the days (--since, --until), one project
// (--project), the zone whose days count (--timezone), a line per model
// under each row (--breakdown) and the output form (a table, --json or
// --csv), and how they are read into a scope before the import.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/import.h"
#include "core/receipts/import_report.h"
#include "core/records/receipt.h"
#include "core/support/calendar.h"

namespace CLI {
class App;
}

namespace tq::cli {

enum class OutputForm { table, json, csv };

struct ReportOptions {
  ImportOptions import;
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> project;
  std::optional<std::string> timezone;
  bool breakdown = false;
  bool json = false;
  bool csv = false;
};

// Which of the shared options a command takes beside --store.
struct ReportFlags {
  bool range = true;      // --since, --until
  bool breakdown = true;  // --breakdown
  bool csv = true;        // --csv
};

// Adds --store, whose folder must exist unless it is the standard place.
void addStoreOption(CLI::App* command, ImportOptions& options);

// Adds --project and --timezone.
void addProjectAndZoneOptions(CLI::App* command, std::optional<std::string>& project,
                              std::optional<std::string>& timezone);

// Adds the shared options (and --store) to `command`.
void addReportOptions(CLI::App* command, ReportOptions& options, ReportFlags flags = {});

// Receipts that do not name their folder count under this project.
inline constexpr const char* kUnknownProject = "unknown project";

// The folder of `place` without trailing slashes; empty when unknown.
std::string_view folderOf(const Workplace& place);

// What each of `folders` (as folderOf gives them, repeats allowed) is
// called in a report that shows them all; kUnknownProject for "". The
// names are safe for one table cell.
std::map<std::string_view, std::string> projectLabels(std::vector<std::string_view> folders);

// Whether `place` belongs to the project the user named: its whole folder,
// or its last path components ("app", "client/app"); kUnknownProject for
// receipts that name no folder.
bool inProject(const Workplace& place, std::string_view project);

// The options read and checked: none after an error was printed (a bad
// day, --since after --until, an unknown zone), which is exit status 2.
struct ReportScope {
  Calendar calendar;
  std::optional<LocalDate> since;
  std::optional<LocalDate> until;
  std::optional<std::string> project;
  OutputForm form = OutputForm::table;
  bool breakdown = false;

  static std::optional<ReportScope> of(const ReportOptions& options);

  // The import window of the days asked for; none when unbounded.
  std::optional<ReceiptWindow> window() const;
  bool inRange(LocalDate day) const { return (!since || day >= *since) && (!until || day <= *until); }
  bool inProject(const Receipt& receipt) const { return !project || cli::inProject(receipt.workplace, *project); }
};

// The calendar of --timezone, else the host's; none (an error printed) for
// a zone ICU does not know.
std::optional<Calendar> calendarOf(const std::optional<std::string>& timezone);

// Imports with the scope's window; none when the import failed (printed).
std::optional<ImportReport> importFor(const ReportScope& scope, const ImportOptions& import);

}  // namespace tq::cli
