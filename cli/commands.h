// The terminal commands. Each returns the process exit status: 0 on
// success, 1 when the import or the output failed, 2 for a bad argument.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "app/account_connection.h"
#include "cli/import.h"

namespace tq::cli {

struct ReceiptsOptions {
  ImportOptions import;
  bool json = false;
  bool all = false;
  std::optional<std::string> day;
};
int receiptsCommand(const ReceiptsOptions& options);

struct DayOptions {
  ImportOptions import;
  std::optional<std::string> day;
};
int dayCommand(const DayOptions& options);

struct DailyOptions {
  ImportOptions import;
  std::optional<std::string> since;
  std::optional<std::string> until;
  bool json = false;
};
int dailyCommand(const DailyOptions& options);

// Reads nothing from the logs: asks the assistants' tools for their plans.
int plansCommand();

struct AccountCommandOptions {
  bool disconnect = false;
  AccountOptions account;  // the application's defaults unless a test sets them
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};
// Prints whether an account is connected and, when it is, its status (exit 1
// when that cannot be read); or signs out. Needs no display; uses an existing
// application object or makes its own.
int accountCommand(const AccountCommandOptions& options);

// Parses the command line and runs the command it names.
int run(int argc, char** argv);

}  // namespace tq::cli
