/*
 * Sums the rows of each receipt into one entry per provider and model name, then hands out sorted
 * copies. Sorting happens only on reading, so receipts may be added in any order, also between
 * reads.
 */
#include "core/receipts/model_tally.h"

#include <algorithm>

#include "core/support/text.h"

namespace tq {

void ModelTally::add(const Receipt& receipt) {
  // Pointers into the map stay valid while later rows insert, as std::map never moves its nodes.
  std::vector<Model*> used;
  for (const ModelUsage& row : receipt.models) {
    const KeyView key{receipt.provider,
                      row.model ? std::optional<std::string_view>(*row.model) : std::nullopt};
    auto it = models_.lower_bound(key);
    // The lower bound is the first key not less than this one; if this key is less than it, the
    // model is new.
    if (it == models_.end() || KeyOrder()(key, it->first)) {
      Key added{receipt.provider, row.model};
      // Copies the name before the key is moved into the map.
      Model model{receipt.provider, added.second};
      it = models_.emplace_hint(it, std::move(added), std::move(model));
    }
    Model& model = it->second;
    const int64_t tokens = row.tokens.total();
    model.tokens = saturatingAdd(model.tokens, tokens);
    // As a total counts it unpriced: a row without an amount but with tokens.
    if (!row.equivalentUSD) model.unpricedTokens = saturatingAdd(model.unpricedTokens, tokens);
    // Two rows of one model in a receipt count its prompt once.
    if (std::find(used.begin(), used.end(), &model) == used.end()) used.push_back(&model);
  }
  if (receipt.prompt) {
    for (Model* model : used) ++model->prompts;
  }
}

std::vector<ModelTally::Model> ModelTally::models() const {
  std::vector<Model> list;
  list.reserve(models_.size());
  for (const auto& entry : models_) list.push_back(entry.second);
  std::stable_sort(list.begin(), list.end(), [](const Model& a, const Model& b) {
    if (a.provider != b.provider) return a.provider == Provider::codex;
    // Two absent names compare false, as a strict ordering requires.
    if (!a.name || !b.name) return !a.name && b.name;
    return text::less(*a.name, *b.name);
  });
  return list;
}

std::vector<ModelTally::Model> ModelTally::unpriced() const {
  std::vector<Model> list = models();
  std::erase_if(list, [](const Model& m) { return m.unpricedTokens <= 0; });
  std::stable_sort(list.begin(), list.end(),
                   [](const Model& a, const Model& b) { return a.unpricedTokens > b.unpricedTokens; });
  return list;
}

}  // namespace tq
