// The usage of each model across some receipts: its tokens, the part of
// them no rate priced, and the prompts that used it. What a total leaves
// out is named from here. A plain value, filled one receipt at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/provider.h"
#include "core/records/receipt.h"

namespace tq {

class ModelTally {
 public:
  struct Model {
    Provider provider = Provider::codex;
    std::optional<std::string> name;  // absent for rows without a model name
    int64_t tokens = 0;               // Tokens::total() of its rows
    int64_t unpricedTokens = 0;       // of those, in rows without an amount
    int64_t prompts = 0;              // receipts with a prompt that used it
  };

  void add(const Receipt& receipt);

  // Codex first, then Claude Code; each provider's models by name in text
  // order, the one without a name first.
  std::vector<Model> models() const;
  // The models with unpriced tokens, most of them first; ties as models().
  std::vector<Model> unpriced() const;

 private:
  // Keyed by provider and name; the text order is applied by models(). A
  // row looks its model up by a view of the name, which is copied only for
  // a model not seen before.
  using Key = std::pair<Provider, std::optional<std::string>>;
  using KeyView = std::pair<Provider, std::optional<std::string_view>>;
  struct KeyOrder {
    using is_transparent = void;
    static KeyView view(const Key& key) {
      return {key.first, key.second ? std::optional<std::string_view>(*key.second) : std::nullopt};
    }
    static const KeyView& view(const KeyView& key) { return key; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return view(a) < view(b);
    }
  };
  std::map<Key, Model, KeyOrder> models_;
};

}  // namespace tq
