// Picks one calendar day out of a report's receipts. The report lists them
// newest first, so the day is one contiguous run found by binary search:
// cheap enough to redo on every day change with any history.
#pragma once

#include <vector>

#include "core/records/receipt.h"
#include "core/support/calendar.h"

namespace tq::ui {

struct DaySelection {
  std::vector<const Receipt*> prompts;       // receipts with a prompt (an empty one counts)
  std::vector<const Receipt*> unattributed;  // receipts without one
};

// The receipts of `receipts` (newest date first) dated on `day` in
// `calendar`, in list order, split by whether they have a prompt.
DaySelection selectDay(const std::vector<Receipt>& receipts, const Calendar& calendar, LocalDate day);

}  // namespace tq::ui
