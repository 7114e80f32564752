// Texts for one receipt in terminal tables: time, shortened prompt, tokens,
// cost with "~" where it rests on an estimate, Codex credits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/receipts/model_tally.h"
#include "core/receipts/usage_totals.h"
#include "core/records/receipt.h"
#include "core/support/calendar.h"

namespace tq::cli {

// Short local time ("3:42 PM" in US English) in the calendar's zone.
std::string shortTime(Instant instant, const Calendar& calendar);
// Text from a log made safe for one table cell: line breaks (U+2028 and
// U+2029 too), tabs and every other control character (C0, DEL, C1) become
// one space, and the bidirectional embeddings, overrides and isolates
// (U+202A to U+202E, U+2066 to U+2069) show as U+FFFD, so a log can neither
// break the table, reorder its row nor send escape sequences to the terminal.
std::string oneLine(std::string_view text);
// The prompt on one line, cut to `width` characters with an ellipsis.
std::string promptLine(std::string_view prompt, size_t width);
// A model's name on one line, or "(no model name)" for rows without one.
std::string modelText(const std::optional<std::string>& name);
// "1 prompt", "1,204 prompts": the count and the word that goes with it.
std::string plural(int64_t n, const char* one, const char* many);
// "$0.4123", "~$0.4123" when part of it is estimated, "+ unpriced" noted,
// "unpriced" when nothing has a price.
std::string costText(const UsageTotals& totals);
// "Not priced: gpt-5-1-codex-2025-11-13 (41,220 tokens), …" for the models
// of `tally.unpriced()`; empty when every model is priced.
std::string notPricedText(const ModelTally& tally);
// "Est. 12.5 credits · $0.50" (or "Partial est."), empty without an estimate.
std::string creditText(const Receipt& receipt);
// Pads or keeps `text` to `width` user-perceived characters.
std::string padRight(const std::string& text, size_t width);
std::string padLeft(const std::string& text, size_t width);

}  // namespace tq::cli

namespace tq::cli {
// "2025-12-15 3:42 PM": the local day and short time.
std::string dayTimeText(Instant instant, const Calendar& calendar);
}  // namespace tq::cli
