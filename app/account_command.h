// tallyquill account [disconnect]: the terminal's view of the web account,
// on the application model without a display. The binary hands it to the
// terminal front end (cli/commands.h), which needs the core only.
#pragma once

#include <cstdio>

#include "app/account_connection.h"

namespace tq {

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

}  // namespace tq
