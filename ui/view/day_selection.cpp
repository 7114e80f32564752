/*
 * Cuts one day out of a newest-first list by two binary searches; the result points into the list,
 * which must outlive it.
 */
#include "ui/view/day_selection.h"

#include <algorithm>

namespace tq::ui {

DaySelection selectDay(const std::vector<Receipt>& receipts, const Calendar& calendar, LocalDate day) {
  const Instant start = calendar.startOfDay(day);
  // Asking for the next day's start, itself excluded, keeps days of 23 or 25 hours whole.
  const Instant end = calendar.startOfDay(day.addingDays(1));
  // Newest first: the receipts after the day come before it.
  auto first = std::partition_point(receipts.begin(), receipts.end(),
                                    [&](const Receipt& r) { return r.date >= end; });
  auto last = std::partition_point(first, receipts.end(), [&](const Receipt& r) { return r.date >= start; });
  DaySelection selection;
  for (auto it = first; it != last; ++it) {
    (it->prompt ? selection.prompts : selection.unattributed).push_back(&*it);
  }
  return selection;
}

}  // namespace tq::ui
