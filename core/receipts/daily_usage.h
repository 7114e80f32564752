// One calendar day of receipts: the receipts dated on it, their totals and one
// line per provider and model name. Days are those of the calendar passed in,
// so a day may last 23 or 25 hours. A plain value the caller owns; building
// it only reads its arguments and may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/receipts/usage_totals.h"
#include "core/records/provider.h"
#include "core/records/receipt.h"
#include "core/support/calendar.h"
#include "core/support/instant.h"

namespace tq {

struct DailyUsage {
  struct Model {
    Provider provider = Provider::codex;
    std::optional<std::string> name;  // absent for rows without a model name
    UsageTotals totals;               // the day's rows of this provider and name

    // Raw provider value, a colon and the name: "claude:claude-opus-4-1", or
    // just "claude:" for rows without a name.
    std::string id() const;

    bool operator==(const Model&) const = default;
  };

  std::vector<Receipt> receipts;  // dated on the day, in input order
  UsageTotals totals;             // of all their model rows
  std::vector<Model> models;      // ordered by id in text order: Claude lines first
  bool partial = false;           // some receipt of the day is incomplete

  // The day of `receipts` on which `on` falls in `calendar`. A line groups
  // rows by exact model name across rate versions and estimate flags.
  static DailyUsage of(const std::vector<Receipt>& receipts, Instant on, const Calendar& calendar);
};

}  // namespace tq
