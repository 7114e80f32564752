/*
 * Checks the wording of the billing menu and amount form, and the values the form's fields start
 * with. An optional PromptOutcome drives both menu and fields: without one the menu offers to
 * record a bill, with one it offers to edit or clear it, and an extra charge also fills in the
 * fields.
 */
#include "ui/presentation/billing_texts.h"

#include <gtest/gtest.h>

namespace tq::ui {
namespace {

// The parse result is dereferenced directly, so value must be text that Decimal::parse accepts.
BillingAmount amount(const char* value, const char* currency) { return {*Decimal::parse(value), currency}; }

TEST(BillingTexts, MenuOffersClearOnlyWithARecord) {
  const BillingMenu none = billingMenu(std::nullopt);
  EXPECT_EQ(none.title, "Record from provider bill");
  EXPECT_EQ(none.confirmIncluded, "Confirm covered by plan");
  EXPECT_EQ(none.enterCharge, "Enter confirmed extra charge\u2026");
  EXPECT_FALSE(none.clear);
  for (const PromptOutcome& outcome : {PromptOutcome::included(), PromptOutcome::extra(amount("2", "USD"))}) {
    const BillingMenu menu = billingMenu(outcome);
    EXPECT_EQ(menu.title, "Edit billing record");
    EXPECT_EQ(menu.clear, "Clear record");
  }
}

// The first argument picks the amount placeholder; the second decides whether Clear is offered.
TEST(BillingTexts, AmountFormLabelsByKind) {
  const AmountForm charge = amountForm(false, false);
  EXPECT_EQ(charge.amountPlaceholder, "Confirmed charge");
  EXPECT_EQ(charge.currencyPlaceholder, "Currency");
  EXPECT_EQ(charge.currencyHelp, "Three-letter currency code, such as USD");
  EXPECT_EQ(charge.save, "Save");
  EXPECT_EQ(charge.cancel, "Cancel");
  EXPECT_FALSE(charge.clear);
  EXPECT_EQ(amountForm(true, false).amountPlaceholder, "Monthly amount");
  EXPECT_EQ(amountForm(true, true).clear, "Clear");
}

TEST(BillingTexts, FieldsStartFromTheRecordInTheLocalesSeparator) {
  struct Case {
    std::optional<PromptOutcome> outcome;
    const char* locale;
    const char* amount;
    const char* currency;
  };
  // A recorded charge keeps its currency whatever the locale, so EUR stays EUR in en_US; without a
  // charge the region decides, as ja_JP gives JPY. The locale changes just the separator of the
  // amount: 1234567.000001 becomes 1234567,000001, ungrouped and with its six fraction digits
  // intact.
  const Case cases[] = {
      {PromptOutcome::extra(amount("12.5", "EUR")), "en_US", "12.5", "EUR"},
      {PromptOutcome::extra(amount("12.5", "EUR")), "de_DE", "12,5", "EUR"},
      {PromptOutcome::extra(amount("1234567.000001", "USD")), "de_DE", "1234567,000001", "USD"},
      {std::nullopt, "en_US", "", "USD"},
      {std::nullopt, "de_DE", "", "EUR"},
      {PromptOutcome::included(), "ja_JP", "", "JPY"},
      {std::nullopt, "en", "", "USD"},  // a language without a region
  };
  for (const Case& c : cases) {
    const AmountFields fields = chargeFields(c.outcome, c.locale);
    EXPECT_EQ(fields.amount, c.amount) << c.locale;
    EXPECT_EQ(fields.currency, c.currency) << c.locale;
  }
  EXPECT_EQ(amountFields(amount("20", "CHF"), "de_DE").amount, "20");
}

}  // namespace
}  // namespace tq::ui
