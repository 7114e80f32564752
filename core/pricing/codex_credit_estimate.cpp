/*
 * Turns a Codex receipt's token counts into credits by looking up each model row in a fixed rate
 * table and summing the charges. Rows pass through filters first, and two flags carry the outcome:
 * one records that some row was priced, the other that usage was left out. Dollars are derived
 * from the credits only on request.
 */
#include "core/pricing/codex_credit_estimate.h"

#include <map>
#include <string>
#include <string_view>

#include "core/pricing/model_name.h"

namespace tq {

namespace {

// Credits per million tokens.
struct CreditRate {
  Decimal input;  // also charged for cache writes
  Decimal cachedInput;
  Decimal output;
};

// Dereferences the parse result unchecked, so `text` must be a valid decimal literal.
Decimal exact(std::string_view text) { return *Decimal::parse(text); }

const std::map<std::string, CreditRate, std::less<>>& creditRates() {
  // Built once, on the first call. Keys must be in the form normalizedModelName() returns, lower
  // case and undated, or the lookup never finds them.
  static const std::map<std::string, CreditRate, std::less<>> rates = {
      {"gpt-6.2-max", {200, 10, 1000}},
      {"gpt-6.2-sol", {50, exact("2.5"), 250}},
      {"gpt-6.1-sol", {50, exact("2.5"), 250}},
      {"gpt-6.1-terra", {25, exact("1.25"), 125}},
      {"gpt-6-astra", {250, 25, 1250}},
      {"gpt-6-sol", {50, 5, 250}},
      {"gpt-6-luna", {exact("2.5"), exact("0.25"), exact("12.5")}},
      {"gpt-5.6-sol", {100, 10, 500}},
      {"gpt-5.6-terra", {50, 5, 300}},
      {"gpt-5.6-luna", {5, exact("0.5"), 30}},
      {"gpt-rosalind-research", {125, exact("12.5"), 625}},
  };
  return rates;
}

// Automatic reviews are not charged in credits: they neither count nor make
// an estimate partial.
constexpr std::string_view kExcludedModel = "codex-auto-review";

}  // namespace

Decimal CodexCreditEstimate::referenceUSDPerCredit() { return Decimal(4).dividedByPowerOfTen(2); }

Decimal CodexCreditEstimate::referenceUSD() const { return credits * referenceUSDPerCredit(); }

std::optional<CodexCreditEstimate> codexCreditEstimate(const Receipt& receipt) {
  if (receipt.provider != Provider::codex || !receipt.prompt || receipt.models.empty()) return std::nullopt;
  Decimal sum;
  bool counted = false;
  bool partial = receipt.incomplete;
  for (const ModelUsage& usage : receipt.models) {
    // Comes before the model checks so that a row without tokens cannot make the estimate partial.
    if (usage.tokens.total() <= 0) continue;
    if (!usage.model) {
      partial = true;
      continue;
    }
    const std::string name = normalizedModelName(*usage.model);
    if (name == kExcludedModel) continue;
    const auto found = creditRates().find(name);
    if (found == creditRates().end()) {
      partial = true;
      continue;
    }
    const CreditRate& rate = found->second;
    const Tokens& t = usage.tokens;
    // For "gpt-6-sol", 200,000 input, 1,000,000 cache-read and 10,000 output tokens give
    // 10,000,000 + 5,000,000 + 2,500,000, which the division below turns into 17.5 credits.
    const Decimal credits = (Decimal(t.input) + Decimal(t.cacheWrite)) * rate.input +
                            Decimal(t.cacheRead) * rate.cachedInput + Decimal(t.output) * rate.output;
    sum += credits.dividedByPowerOfTen(6);
    counted = true;
  }
  // When no row had a rate the result is none, not a partial estimate of zero.
  if (!counted) return std::nullopt;
  return CodexCreditEstimate{sum, partial};
}

}  // namespace tq
