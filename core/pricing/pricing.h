// Versioned public price tables and the dollar price of one model call.
// Tables are loaded once (see Pricing::load) and read-only afterwards, so a
// Pricing may be shared between threads. All arithmetic is exact Decimal
// arithmetic, applied in the order written in each operation's comment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/draft.h"
#include "core/records/provider.h"
#include "core/support/decimal.h"
#include "core/support/result.h"

namespace tq {

// Numeric-aware version order: digit runs compare by numeric value, other
// characters by code; a text that runs out first is smaller. <0, 0, >0.
// Runs of equal value that differ in leading zeros ("1", "01") are ordered
// only when everything else is equal, fewer zeros first, so 0 means the
// texts are identical.
int compareVersions(std::string_view a, std::string_view b);
inline bool versionLess(std::string_view a, std::string_view b) { return compareVersions(a, b) < 0; }

// Full Unicode lower-casing, then a trailing "-YYYY-MM-DD" or "-YYYYMMDD" removed.
std::string normalizedModelName(std::string_view model);
// `name` without such a trailing date (digits of any script count, as with a
// regular expression's \d); `name` itself when it has none.
std::string_view withoutDateSuffix(std::string_view name);
// The model a cloud platform's id names, from a lower-cased id: Bedrock's
// "[wrapper/][region.]anthropic.<model>[-v1:0]" (regions us, eu, jp, apac,
// global) and Vertex AI's "[path/]<model>@<version>". None for any other
// id. The result views `lower` and may still end in a date.
std::optional<std::string_view> cloudModelName(std::string_view lower);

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
    // The least `tokens` input tokens can cost under this rate.
    Decimal minimumInputCost(int64_t tokens) const;
  };

  std::string version;
  std::vector<Rate> rates;  // file order; the first match wins
};

// Decodes one table file's JSON text.
Expected<PriceTable> decodePriceTable(std::string_view json);

class Pricing {
 public:
  struct Quote {
    Decimal amount;  // US dollars, unrounded
    std::string version;
    bool estimated = false;  // rests on an assumption about cache duration
  };

  // Loads every regular "*.json" file directly inside the first price-table
  // folder found, in byte order of the file names: <installed
  // share>/Tallyquill_TallyquillCore.bundle, then the one beside the running
  // executable, then the source tree's (build time).
  // Fails with kMissingResource naming the paths tried when none exists, or
  // with the first file's read or decoding error, kNoSuchFile when the folder
  // holds no table, kDuplicateVersion when two tables share a version.
  static Expected<Pricing> load();
  // The same from one given folder.
  static Expected<Pricing> loadFolder(const std::filesystem::path& folder);
  // The same from the first of `folders` that can be opened; a later folder
  // is never tried once one opens, even when its tables fail to load.
  static Expected<Pricing> loadFirstOf(const std::vector<std::filesystem::path>& folders);
  // The folders load() tries, in order.
  static std::vector<std::filesystem::path> bundleFolders();
  // From tables already decoded, in load order (tests, tools).
  static Expected<Pricing> fromTables(std::vector<PriceTable> tables);

  // The rate pricing this sample and the version of its table: the sample's
  // own rateVersion first, then newer versions in ascending order; older
  // tables are never consulted. None without model or rateVersion.
  std::optional<std::pair<const PriceTable::Rate*, std::string>> rate(const Sample& sample, Provider provider) const;
  std::optional<Quote> quote(const Sample& sample, Provider provider) const;

  const std::map<std::string, PriceTable>& tables() const { return tables_; }
  const std::string& currentVersion() const { return currentVersion_; }
  const std::vector<std::string>& versions() const { return versions_; }  // ascending version order

 private:
  std::map<std::string, PriceTable> tables_;
  std::string currentVersion_;
  std::vector<std::string> versions_;
};

}  // namespace tq
