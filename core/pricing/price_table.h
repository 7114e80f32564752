// One price table: the public rates of one version, as read from its JSON
// file, and the dollar price of one model call under a rate. Plain values,
// read-only once decoded, so they may be shared between threads. All
// arithmetic is exact Decimal arithmetic, in the order each comment writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/draft.h"
#include "core/records/provider.h"
#include "core/support/decimal.h"
#include "core/support/result.h"

namespace tq {

struct PriceTable {
  // Prices in US dollars per 1,000,000 tokens.
  struct Rate {
    Provider provider = Provider::codex;
    std::vector<std::string> models;  // lower case, matched exactly
    Decimal input;
    std::optional<Decimal> cacheRead;
    std::optional<Decimal> cacheWrite;
    std::optional<Decimal> hourCacheWrite;
    Decimal output;
    std::optional<int64_t> largeInputThreshold;
    std::optional<Decimal> largeInputMultiplier;
    std::optional<Decimal> largeOutputMultiplier;
    std::optional<bool> cacheDurationAffectsPrice;

    // The dollar amount of the sample's tokens; none when the sample has
    // cache reads, cache writes or one-hour writes this rate has no price for.
    std::optional<Decimal> cost(const Sample& sample) const;
    // Whether cost(sample) is an estimate: where the write price depends on
    // the cache lifetime, the amount rests on the lifetimes the log reported
    // for the sample's cache writes; where the log gave none, on a guess.
    bool costIsEstimated(const Sample& sample) const;
    // The least `tokens` input tokens can cost under this rate.
    Decimal minimumInputCost(int64_t tokens) const;
  };

  std::string version;
  std::vector<Rate> rates;  // file order; the first match wins
};

// Decodes one table file's JSON text.
Expected<PriceTable> decodePriceTable(std::string_view json);

// A file of the user's own tables that could not be read or decoded, and
// why; its rates are left out.
struct SkippedPriceTable {
  std::filesystem::path file;
  std::string reason;
  bool operator==(const SkippedPriceTable&) const = default;
};

}  // namespace tq
