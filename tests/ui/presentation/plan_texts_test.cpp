/*
 * Checks how a provider's plan facts and an optional recorded cost become the texts of one plan
 * row. A recognised plan supplies the title and unlocks the monthly cost and its action; otherwise
 * the provider's name is the title and the plan text becomes the status. Usage and credit balance
 * are built independently of that choice.
 */
#include "ui/presentation/plan_texts.h"

#include <gtest/gtest.h>

namespace tq::ui {
namespace {

// Dereferences the parse result unchecked, so pass only text that Decimal accepts.
Decimal dec(const char* text) { return *Decimal::parse(text); }

TEST(PlanTexts, ProviderNameWithStatusUntilAPlanIsRecognised) {
  const PlanRow checking = planRow(Provider::claude, std::nullopt, std::nullopt, "en_US");
  EXPECT_EQ(checking.title, "Claude Code");
  EXPECT_EQ(checking.status, "Checking\u2026");
  EXPECT_FALSE(checking.monthlyAction);

  // A recorded cost is shown only beside a recognised plan.
  const BillingAmount twenty{dec("20"), "USD"};
  const PlanRow signedOut = planRow(Provider::codex, PlanFacts{"Signed out"}, twenty, "en_US");
  EXPECT_EQ(signedOut.title, "Codex");
  EXPECT_EQ(signedOut.status, "Signed out");
  EXPECT_FALSE(signedOut.monthlyCost);
  EXPECT_FALSE(signedOut.monthlyAction);

  const PlanFacts plus{"ChatGPT Plus", "plus"};
  const PlanRow unrecorded = planRow(Provider::codex, plus, std::nullopt, "en_US");
  EXPECT_EQ(unrecorded.title, "ChatGPT Plus");
  EXPECT_FALSE(unrecorded.status);
  EXPECT_FALSE(unrecorded.monthlyCost);
  EXPECT_EQ(unrecorded.monthlyAction, "Record monthly cost");

  struct Case {
    BillingAmount amount;
    const char* locale;
    const char* expected;
  };
  // Recorded amounts are neither padded nor rounded: 20 shows no decimals, and 1999.123456 keeps
  // all six even in yen. Zero is a recorded cost, not a missing one.
  const Case cases[] = {
      {twenty, "en_US", "$20 / mo \u00B7 Recorded"},
      {{dec("21.5"), "EUR"}, "de_DE", "21,5\u00A0\u20AC / mo \u00B7 Recorded"},
      {{dec("0"), "USD"}, "en_US", "$0 / mo \u00B7 Recorded"},
      {{dec("1999.123456"), "JPY"}, "en_US", "\u00A51,999.123456 / mo \u00B7 Recorded"},
  };
  for (const Case& c : cases) {
    const PlanRow row = planRow(Provider::codex, plus, c.amount, c.locale);
    EXPECT_EQ(row.monthlyCost, c.expected) << c.locale;
    EXPECT_EQ(row.monthlyAction, "Edit monthly cost");
  }
}

TEST(PlanTexts, CodexUsageLinesSkipWindowsWithoutALabel) {
  // The balance is rounded to three decimals, so 1234.5678 shows as 1,234.568.
  PlanFacts facts{"ChatGPT Plus", "plus", {std::nullopt, std::string("7d 80% left")}, dec("1234.5678")};
  PlanRow row = planRow(Provider::codex, facts, std::nullopt, "en_US");
  EXPECT_EQ(row.usage, "7d 80% left");
  EXPECT_EQ(row.creditBalance, "Credit balance 1,234.568");
  EXPECT_EQ(planRow(Provider::codex, facts, std::nullopt, "de_DE").creditBalance, "Credit balance 1.234,568");

  // Labels are joined in vector order, hence the insert at the front.
  facts.windowLabels.insert(facts.windowLabels.begin(), std::string("5h 55% left"));
  EXPECT_EQ(planRow(Provider::codex, facts, std::nullopt, "en_US").usage, "5h 55% left \u00B7 7d 80% left");

  // Usage also shows under a plan that was not recognised.
  facts = PlanFacts{"ChatGPT \u00B7 Plan unavailable", std::nullopt, {std::nullopt}, dec("-2")};
  // When no window has a label, usage is absent rather than an empty string.
  row = planRow(Provider::codex, facts, std::nullopt, "en_US");
  EXPECT_EQ(row.status, "ChatGPT \u00B7 Plan unavailable");
  EXPECT_FALSE(row.usage);
  EXPECT_EQ(row.creditBalance, "Credit balance -2");
}

}  // namespace
}  // namespace tq::ui
