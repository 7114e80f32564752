// The lines of `tallyquill watch`: today's prompts, tokens and dollars per
// assistant, then the latest prompts newest first (time, assistant,
// project, prompt, tokens, dollars), laid out for a given width. Narrow
// terminals lose the project column first, then the assistant's; the
// prompt takes what is left. Pure text, for the live view and the piped
// form alike.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/records/receipt.h"
#include "core/support/calendar.h"

namespace tq::cli {

struct WatchLine {
  std::string text;  // at most the width's characters
  bool strong = false;  // a heading, shown bold where the terminal can
};

// `day` holds the day's receipts newest first. With `height`, the prompts
// stop where the lines would pass it; without, all are listed.
std::vector<WatchLine> watchLines(const std::vector<Receipt>& day, LocalDate date, const Calendar& calendar,
                                  size_t width, std::optional<size_t> height, const std::string& note);

}  // namespace tq::cli
