// Sums of model rows that keep apart what was read exactly and what rests on
// an estimate. Token sums saturate like every Tokens sum; dollar amounts are
// exact decimal sums, never rounded here. Plain value, computed on demand.
#pragma once

#include <optional>
#include <vector>

#include "core/records/receipt.h"
#include "core/records/tokens.h"
#include "core/support/decimal.h"

namespace tq {

struct UsageTotals {
  Tokens tokens;                          // every row, reasoning included
  std::optional<Decimal> equivalentUSD;   // priced rows; absent when none has an amount
  bool unpriced = false;                  // some row without an amount has tokens
  Tokens exactTokens;                     // rows whose counts were read exactly
  Tokens estimatedTokens;                 // rows whose counts are estimated
  Tokens inferredTokens;                  // rows with hasInferredTokenCount()
  Tokens approximatePromptTokens;         // rows with hasApproximatePromptMatch()
  std::optional<Decimal> exactEquivalentUSD;      // priced rows without priceEstimated
  std::optional<Decimal> estimatedEquivalentUSD;  // priced rows with priceEstimated

  // The totals of `models`, added in order.
  static UsageTotals of(const std::vector<ModelUsage>& models);

  // Adds one row; of() is this applied to each row in turn from empty totals.
  void add(const ModelUsage& row);
  // Adds each of the receipt's rows in order.
  void add(const Receipt& receipt);

  bool operator==(const UsageTotals&) const = default;
};

// The totals of a receipt's model rows, computed afresh on every call.
UsageTotals totals(const Receipt& receipt);

}  // namespace tq
