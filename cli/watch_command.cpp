#include "cli/commands.h"
namespace tq::cli {
int watchCommand(const WatchOptions&) { return 1; }
}
