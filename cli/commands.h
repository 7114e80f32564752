// The terminal commands. Each returns the process exit status: 0 on
// success, 1 when the import or the output failed, 2 for a bad argument.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cli/import.h"
#include "cli/report_options.h"

namespace CLI {
class App;
}

namespace tq::cli {

struct ReceiptsOptions {
  ImportOptions import;
  std::optional<std::string> project;
  std::optional<std::string> timezone;
  bool json = false;
  bool all = false;
  std::optional<std::string> day;
};
int receiptsCommand(const ReceiptsOptions& options);

struct DayOptions {
  ReportOptions report;  // --project, --timezone, --json, --csv, --store
  std::optional<std::string> day;
};
int dayCommand(const DayOptions& options);

// A report subcommand, registered by its own file: the command CLI11
// parses into, and what runs it once parsed.
struct Subcommand {
  CLI::App* command = nullptr;
  std::function<int()> run;
};
// One line per day, week, month, project or session.
Subcommand addDailyCommand(CLI::App& app);
Subcommand addWeeklyCommand(CLI::App& app);
Subcommand addMonthlyCommand(CLI::App& app);
Subcommand addProjectsCommand(CLI::App& app);
Subcommand addSessionsCommand(CLI::App& app);

// The line Claude Code shows under its prompt, from its JSON on standard
// input; always exit status 0 (see statusline_command.cpp).
struct StatuslineOptions {
  ImportOptions import;
  std::optional<std::string> format;
  bool noEmoji = false;
  bool color = false;
};
int statuslineCommand(const StatuslineOptions& options);

// A live view of today in the terminal until `q` or Ctrl+C; plain lines,
// once, when standard output is no terminal.
struct WatchOptions {
  ImportOptions import;
};
int watchCommand(const WatchOptions& options);
struct PricesOptions {
  ImportOptions import;
  bool json = false;
  bool templateOutput = false;  // a table for the unpriced models instead
};
int pricesCommand(const PricesOptions& options);

// Reads nothing from the logs: asks the assistants' tools for their plans.
int plansCommand();

// "tallyquill account", signing out when `disconnect`; returns the exit
// status. It drives the application model, so the binary hands it in and
// this module needs the core only.
using AccountCommand = std::function<int(bool disconnect)>;

// Parses the command line and runs the command it names.
int run(int argc, char** argv, const AccountCommand& account);

}  // namespace tq::cli
