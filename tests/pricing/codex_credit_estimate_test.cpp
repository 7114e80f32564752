/*
 * Checks codexCreditEstimate, which turns the token counts of a receipt into credits and a flag
 * for partial counts. Table rows build receipts through codexReceipt, and describe folds each
 * result into one string, so the value, the partial mark and a missing estimate are compared at
 * once. Two further tests cover receipts that get no estimate and the conversion from credits to
 * dollars.
 */
#include "core/pricing/codex_credit_estimate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tq {
namespace {

struct Row {
  std::optional<std::string> model;
  Tokens tokens;  // input, cacheRead, cacheWrite, output, reasoning
};

// The provider and the prompt set here are both needed for an estimate; a later test changes the
// one and clears the other to get none.
Receipt codexReceipt(const std::vector<Row>& rows, bool incomplete = false) {
  Receipt r;
  r.id = "codex:s:1";
  r.provider = Provider::codex;
  r.prompt = "fix the build";
  r.incomplete = incomplete;
  for (const Row& row : rows) {
    ModelUsage usage;
    usage.model = row.model;
    usage.tokens = row.tokens;
    r.models.push_back(usage);
  }
  return r;
}

std::string describe(const std::optional<CodexCreditEstimate>& e) {
  if (!e) return "none";
  return e->credits.toString() + (e->partial ? " partial" : "");
}

TEST(CodexCreditEstimate, SumsKnownRowsAndMarksWhatItCouldNotCount) {
  constexpr int64_t M = 1000000;
  struct Case {
    const char* name;
    Receipt receipt;
    const char* expected;
  };
  // Rates are per million tokens, so M tokens of one kind show the rate itself. A row without a
  // known rate makes the sum partial only if it has tokens that count and is not an auto review
  // row. The five reasoning tokens of unknown-model do not count, so that sum stays whole.
  const Case cases[] = {
      {"luna input and output", codexReceipt({{"gpt-6-luna", {M, 0, 0, M / 10, 0}}}), "3.75"},
      {"dated, mixed-case name", codexReceipt({{"GPT-5.6-Luna-2025-01-31", {M, 0, 0, 0, 0}}}), "5"},
      {"cache writes at the input rate", codexReceipt({{"gpt-5.6-sol", {0, 0, M, 0, 0}}}), "100"},
      {"cache reads at the cached rate", codexReceipt({{"gpt-5.6-sol", {0, M, 0, 0, 0}}}), "10"},
      {"reasoning is not counted", codexReceipt({{"gpt-5.6-sol", {0, 0, 0, 1, M}}}), "0.0005"},
      {"gpt-6.2-max", codexReceipt({{"gpt-6.2-max", {M, M, 0, M, 0}}}), "1210"},
      {"gpt-6-astra", codexReceipt({{"gpt-6-astra", {M, M, 0, M, 0}}}), "1525"},
      {"fractional rates stay exact", codexReceipt({{"gpt-6.1-terra", {1, 1, 1, 1, 0}}}), "0.00017625"},
      {"known and unknown", codexReceipt({{"gpt-6-sol", {M, 0, 0, 0, 0}}, {"gpt-5-codex", {M, 0, 0, 0, 0}}}),
       "50 partial"},
      {"unknown only", codexReceipt({{"gpt-5-codex", {M, 0, 0, 0, 0}}}), "none"},
      {"row without a model", codexReceipt({{std::nullopt, {1, 0, 0, 0, 0}}, {"gpt-6-sol", {M, 0, 0, 0, 0}}}),
       "50 partial"},
      {"auto review alone", codexReceipt({{"codex-auto-review", {M, 0, 0, 0, 0}}}), "none"},
      {"auto review beside a known row",
       codexReceipt({{"Codex-Auto-Review-20250101", {M, 0, 0, 0, 0}}, {"gpt-6-sol", {M, 0, 0, 0, 0}}}), "50"},
      {"incomplete receipt", codexReceipt({{"gpt-6-sol", {M, 0, 0, 0, 0}}}, true), "50 partial"},
      {"empty rows change nothing",
       codexReceipt({{"unknown-model", {0, 0, 0, 0, 5}}, {std::nullopt, {}}, {"gpt-6-sol", {M, 0, 0, 0, 0}}}),
       "50"},
      {"no rows", codexReceipt({}), "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(codexCreditEstimate(c.receipt)), c.expected) << c.name;
}

TEST(CodexCreditEstimate, OnlyCodexPromptsAreEstimated) {
  Receipt claude = codexReceipt({{"gpt-6-sol", {1000, 0, 0, 0, 0}}});
  claude.provider = Provider::claude;
  claude.id = "claude:s:1";
  EXPECT_FALSE(codexCreditEstimate(claude));

  Receipt unattributed = codexReceipt({{"gpt-6-sol", {1000, 0, 0, 0, 0}}});
  unattributed.prompt.reset();
  EXPECT_FALSE(codexCreditEstimate(unattributed));
}

TEST(CodexCreditEstimate, ReferenceValueIsFourCentsPerCredit) {
  EXPECT_EQ(CodexCreditEstimate::referenceUSDPerCredit().toString(), "0.04");
  auto estimate = codexCreditEstimate(codexReceipt({{"gpt-6-luna", {1000000, 0, 0, 100000, 0}}}));
  ASSERT_TRUE(estimate);
  // 3.75 credits × 0.04 = 0.15.
  EXPECT_EQ(estimate->referenceUSD().toString(), "0.15");
  // Decimals compare by value, so the trailing zero in 3.750 makes no difference.
  EXPECT_EQ(*estimate, (CodexCreditEstimate{*Decimal::parse("3.750"), false}));
}

}  // namespace
}  // namespace tq
