// How a terminal command ends its output: errors go to standard error as
// one "tallyquill: error:" line each, and a command that printed its result
// checks that standard output took all of it.
#pragma once

#include <string>

namespace tq::cli {

// Prints "tallyquill: error: <message>" to standard error.
void printError(const std::string& message);

// The exit status of a command that printed its result: 0, or 1 with an
// error printed when standard output could not take all of it (a full disk,
// a closed pipe). Flushes first: a short output sits in the buffer until now.
int finishOutput();

}  // namespace tq::cli
