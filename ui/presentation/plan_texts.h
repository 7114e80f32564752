// The texts of the plans section: each assistant's plan and quota status as
// its tool last reported it, and the monthly cost the user recorded for the
// plan. Plain C++; locale names as in locale_format.h. The window labels come
// in already made (the plan reader's own rule), so nothing here reads a clock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/records/billing_amount.h"
#include "core/records/provider.h"
#include "core/support/decimal.h"

namespace tq::ui {

// The section's fixed texts.
struct PlansSectionTexts {
  std::string title = "Your plans";
  std::string refreshHelp = "Refresh provider status";
  std::string unverifiedNote = "\xE2\x80\x94 means the actual charge is unverified.";
  std::string codexUsageLink = "Codex usage";
  std::string claudeUsageLink = "Claude usage";
  std::string usageHelp = "Account-wide Codex usage reported by OpenAI";
};

// What a plan check said about one provider, in the terms the row needs.
struct PlanFacts {
  std::string title;                                           // the status title
  std::optional<std::string> subscription = std::nullopt;      // a recognised plan
  std::vector<std::optional<std::string>> windowLabels = {};   // Codex only, in order
  std::optional<Decimal> creditBalance = std::nullopt;         // Codex only
};

struct PlanRow {
  // A recognised plan's title alone ("ChatGPT Plus"); otherwise the provider's
  // name with the status title, or "Checking…" before the first check, beneath.
  std::string title;
  std::optional<std::string> status;
  std::optional<std::string> usage;          // "5h 55% left · 7d 80% left"
  std::optional<std::string> creditBalance;  // "Credit balance 1,234.5"
  // Only for a recognised plan: "$20 / mo · Recorded" when the user recorded
  // a cost, and the action that records or edits it.
  std::optional<std::string> monthlyCost;
  std::optional<std::string> monthlyAction;  // "Record monthly cost" / "Edit monthly cost"
};

// `facts` is none until the first plan check ends; `monthly` is the cost
// recorded under the plan's key, if any.
PlanRow planRow(Provider provider, const std::optional<PlanFacts>& facts,
                const std::optional<BillingAmount>& monthly, const std::string& locale = "");

// A number in the locale's default decimal format: grouping, up to three
// fraction digits ("1,234.5" in en_US, "1.234,5" in de_DE).
std::string decimalNumber(const Decimal& value, const std::string& locale = "");

}  // namespace tq::ui
