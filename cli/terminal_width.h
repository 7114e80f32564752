// How wide the tables may be: standard output's terminal decides.
#pragma once

#include <cstddef>
#include <optional>

namespace tq::cli {

// When standard output is a terminal: COLUMNS when it holds a positive
// number, else the terminal's own width. None when it is anything else (a
// pipe, a file), where a table is never cut.
std::optional<size_t> outputWidth();

}  // namespace tq::cli
