// The texts of the billing editors: the menu with which the user records what
// the provider's bill said about one prompt, and the amount form shared by
// that menu's extra charge and a plan's monthly cost. Plain C++; locale
// names as in locale_format.h.
#pragma once

#include <optional>
#include <string>

#include "core/records/billing_amount.h"
#include "core/records/prompt_outcome.h"

namespace tq::ui {

// The menu of one prompt's billing record.
struct BillingMenu {
  std::string title;        // "Record from provider bill" / "Edit billing record"
  std::string confirmIncluded = "Confirm covered by plan";
  std::string enterCharge = "Enter confirmed extra charge\xE2\x80\xA6";
  std::optional<std::string> clear;  // "Clear record", only with a record (after a separator)
};
BillingMenu billingMenu(const std::optional<PromptOutcome>& outcome);

// The amount form's labels. `allowsZero` is the monthly cost's form, which
// also offers "Clear" when `clearable`.
struct AmountForm {
  std::string amountPlaceholder;  // "Confirmed charge" / "Monthly amount"
  std::string currencyPlaceholder = "Currency";
  std::string currencyHelp = "Three-letter currency code, such as USD";
  std::string save = "Save";
  std::string cancel = "Cancel";
  std::optional<std::string> clear;
};
AmountForm amountForm(bool allowsZero, bool clearable);

// What the form's two fields start with: a recorded amount in plain digits
// with the locale's decimal separator (so it reads back as typed) and its
// code; without one, empty and the locale's currency (USD when it has none).
struct AmountFields {
  std::string amount;
  std::string currency;
};
AmountFields amountFields(const std::optional<BillingAmount>& recorded, const std::string& locale = "");
// For a prompt: the amount of an extra charge; nothing for "included".
AmountFields chargeFields(const std::optional<PromptOutcome>& outcome, const std::string& locale = "");

}  // namespace tq::ui
