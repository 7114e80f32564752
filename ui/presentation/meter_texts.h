// The texts of the meter view around the prompt rows: the day bar, the empty
// state, the import status, the credit-estimate explanation and the tray's
// accessible label. Plain C++; locale names as in locale_format.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/receipts/import_report.h"
#include "core/receipts/model_tally.h"
#include "core/support/calendar.h"

namespace tq::ui {

// "Today" at offset 0, else the abbreviated date of `day`.
std::string dayTitle(int dayOffset, LocalDate day, const std::string& locale = "");

// "1 prompt"; otherwise the count in plain digits, never grouped: "1234 prompts".
std::string promptCount(int64_t count);

// Shown in place of the prompt log when the day has no prompt.
struct EmptyState {
  std::string title;                       // "Reading local logs…" or "No prompts for this day"
  std::vector<std::string> providerLines;  // "Codex · Logs found", ... (only with a report)
};
EmptyState emptyState(const ImportReport* report, bool hasError);

// The items at the end of the scrolling area.
struct ImportStatus {
  // The Meter's error, verbatim, and a line for each of the user's price
  // tables that could not be used.
  std::optional<std::string> error;
  bool importingOlder = false;         // "Importing older logs"
  // The contents of the "Some prompts may be missing" group; the group shows
  // only when this is not empty.
  std::vector<std::string> missing;
};
ImportStatus importStatus(const ImportReport* report, const std::optional<std::string>& error);

// "Not priced: gpt-5-1-codex-2025-11-13 (41,220 tokens)": what the day's
// total leaves out, most unpriced tokens first; none when every model of the
// day is priced.
std::optional<std::string> notPricedLine(const ModelTally& day, const std::string& locale = "");

// The text of the credit-estimate popover, quoting the reference rate.
std::string creditEstimateExplanation(const std::string& locale = "");

// Told near a link whose page no browser could open.
std::string pageNotOpened();

// "Tallyquill, 12 prompts today", or "Tallyquill" without a today label.
std::string trayAccessibilityLabel(const std::optional<std::string>& todayLabel);

}  // namespace tq::ui
