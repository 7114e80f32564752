// Sums of receipts for one row of a report: the prompts, tokens and amounts
// of all providers, of each provider, and (for --breakdown) of each model.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/receipts/model_tally.h"
#include "core/receipts/usage_totals.h"
#include "core/records/provider.h"
#include "core/records/receipt.h"

namespace tq::cli {

struct Figures {
  int64_t prompts = 0;  // receipts with a prompt; unattributed usage has none
  UsageTotals totals;
};

struct ModelFigures {
  Provider provider = Provider::codex;
  std::optional<std::string> name;  // absent for rows without a model name
  UsageTotals totals;
};

struct UsageSums {
  Figures all;
  std::array<Figures, 2> providers;  // by providerIndex
  // By provider and name in text order (Claude lines first), as a day's
  // models are listed; filled only when models are counted.
  std::map<std::string, ModelFigures> models;
  // The receipts with usage no table prices, by model: what the dollars
  // leave out (ModelTally::unpriced). Priced receipts are not tallied.
  ModelTally notPriced;

  void add(const Receipt& receipt, bool countModels);
};

}  // namespace tq::cli
