/*
 * Chooses the labels and starting values of the billing editors from what is already recorded. The
 * prompt's charge form and the monthly cost form share one path for their fields, so both format
 * amounts alike.
 */
#include "ui/presentation/billing_texts.h"

#include "ui/presentation/locale_format.h"

namespace tq::ui {

BillingMenu billingMenu(const std::optional<PromptOutcome>& outcome) {
  BillingMenu menu;
  menu.title = outcome ? "Edit billing record" : "Record from provider bill";
  if (outcome) menu.clear = "Clear record";
  return menu;
}

AmountForm amountForm(bool allowsZero, bool clearable) {
  AmountForm form;
  form.amountPlaceholder = allowsZero ? "Monthly amount" : "Confirmed charge";
  if (clearable) form.clear = "Clear";
  return form;
}

AmountFields amountFields(const std::optional<BillingAmount>& recorded, const std::string& locale) {
  if (!recorded) return {"", localeCurrency(locale)};
  return {editableAmount(recorded->value, locale), recorded->currency};
}

AmountFields chargeFields(const std::optional<PromptOutcome>& outcome, const std::string& locale) {
  // A record that the plan covered the prompt holds no charge to edit, so it starts the form like
  // no record: empty amount, locale's currency.
  if (outcome && outcome->kind == PromptOutcome::Kind::extra) return amountFields(outcome->amount, locale);
  return amountFields(std::nullopt, locale);
}

}  // namespace tq::ui
