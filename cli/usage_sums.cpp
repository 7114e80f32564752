/*
 * Adds a receipt to the overall, provider and, on request, model sums in one pass over its model
 * rows, so the three levels agree.
 */
#include "cli/usage_sums.h"

namespace tq::cli {

void UsageSums::add(const Receipt& receipt, bool countModels) {
  Figures& provider = providers[providerIndex(receipt.provider)];
  if (receipt.prompt) {
    ++all.prompts;
    ++provider.prompts;
  }
  bool unpriced = false;
  for (const ModelUsage& row : receipt.models) {
    // A row without tokens costs nothing, so its missing price does not count.
    unpriced = unpriced || (!row.equivalentUSD && row.tokens.total() > 0);
    all.totals.add(row);
    provider.totals.add(row);
    if (!countModels) continue;
    // The provider in the key keeps equal model names of two providers apart.
    std::string id = std::string(rawValue(receipt.provider)) + ":" + row.model.value_or("");
    auto [it, added] = models.try_emplace(std::move(id));
    if (added) {
      it->second.provider = receipt.provider;
      it->second.name = row.model;
    }
    it->second.totals.add(row);
  }
  // Added once after the loop; inside it, a receipt with two unpriced rows would be tallied twice.
  if (unpriced) notPriced.add(receipt);
}

}  // namespace tq::cli
