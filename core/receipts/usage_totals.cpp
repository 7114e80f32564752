/*
 * Adds model rows into overlapping sums. Each row's tokens go to the total and to either the exact
 * or the estimated sum, and may also count as inferred, approximately matched or both, so those
 * two are not further parts of the total.
 */
#include "core/receipts/usage_totals.h"

namespace tq {
namespace {

void addAmount(std::optional<Decimal>& sum, const Decimal& amount) {
  // The first amount replaces "none", so a sum of zero dollars stays distinct from no amount.
  sum = sum ? *sum + amount : amount;
}

}  // namespace

UsageTotals UsageTotals::of(const std::vector<ModelUsage>& models) {
  UsageTotals totals;
  for (const ModelUsage& row : models) totals.add(row);
  return totals;
}

void UsageTotals::add(const ModelUsage& row) {
  tokens += row.tokens;
  if (row.hasInferredTokenCount()) inferredTokens += row.tokens;
  if (row.hasApproximatePromptMatch()) approximatePromptTokens += row.tokens;
  if (row.estimated) {
    estimatedTokens += row.tokens;
  } else {
    exactTokens += row.tokens;
  }
  if (!row.equivalentUSD) {
    // Reasoning is not in total(): a row that reports only reasoning has
    // nothing a price would have applied to.
    if (row.tokens.total() > 0) unpriced = true;
    return;
  }
  addAmount(equivalentUSD, *row.equivalentUSD);
  // Goes by the price's own flag, not the token counts': exactly read tokens can have an estimated
  // price.
  addAmount(row.priceEstimated ? estimatedEquivalentUSD : exactEquivalentUSD, *row.equivalentUSD);
}

void UsageTotals::add(const Receipt& receipt) {
  for (const ModelUsage& row : receipt.models) add(row);
}

UsageTotals totals(const Receipt& receipt) { return UsageTotals::of(receipt.models); }

}  // namespace tq
