// Versioned public price tables and the dollar price of one model call.
// Tables are loaded once (see Pricing::load), with the user's own tables
// beside them (see addUserTables), and read-only afterwards, so a Pricing
// may be shared between threads. All arithmetic is exact Decimal
// arithmetic, applied in the order written in each operation's comment.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/pricing/price_table.h"
#include "core/records/draft.h"
#include "core/records/provider.h"
#include "core/support/decimal.h"
#include "core/support/result.h"

namespace tq {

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
  // $XDG_CONFIG_HOME (when absolute), else ~/.config, then "Tallyquill/prices":
  // where the user keeps tables of their own.
  static std::filesystem::path userTableFolder();
  // The same from one given folder.
  static Expected<Pricing> loadFolder(const std::filesystem::path& folder);
  // The same from the first of `folders` that can be opened; a later folder
  // is never tried once one opens, even when its tables fail to load.
  static Expected<Pricing> loadFirstOf(const std::vector<std::filesystem::path>& folders);
  // The folders load() tries, in order: the configured prefix's, beside the
  // executable, the prefix the executable is in, the source tree's (a
  // packaged build has none).
  static std::vector<std::filesystem::path> shippedTableFolders();
  // From tables already decoded, in load order (tests, tools).
  static Expected<Pricing> fromTables(std::vector<PriceTable> tables);

  // Adds the user's own tables: every regular "*.json" file directly inside
  // `folder`, in byte order of the names, in the shipped tables' format.
  // They price only what no shipped table prices (see rate), and their
  // versions never join the version order, so samples are stamped with
  // shipped versions alone. Never fails: a missing folder adds nothing, and
  // a file (or a folder) that cannot be read or decoded is listed in
  // skippedTables() and left out.
  void addUserTables(const std::filesystem::path& folder);
  // The same with tables already decoded (tests).
  void addUserTable(PriceTable table, std::filesystem::path file = {});

  // One loaded table and the file it came from (empty for tables given
  // already decoded).
  struct TableFile {
    const PriceTable* table = nullptr;
    std::filesystem::path file;
    bool user = false;
  };
  // The shipped tables in ascending version order, then the user's own in
  // the order they are consulted.
  std::vector<TableFile> tableFiles() const;
  const std::vector<SkippedPriceTable>& skippedTables() const { return skipped_; }

  // A rate and the version of the table it was found in. The rate and the
  // table point into this Pricing and live as long as it does.
  struct RateMatch {
    const PriceTable::Rate* rate = nullptr;
    std::string version;
    const PriceTable* table = nullptr;
    bool user = false;  // found in one of the user's own tables
  };

  // The rate pricing this sample: the sample's own rateVersion first, then
  // newer versions in ascending order; older tables are never consulted.
  // Only when none of those prices the model, the user's tables in their
  // order. None without model or rateVersion, or for a rateVersion no
  // shipped table has.
  std::optional<RateMatch> rate(const Sample& sample, Provider provider) const;
  std::optional<Quote> quote(const Sample& sample, Provider provider) const;

  const std::map<std::string, PriceTable>& tables() const { return tables_; }
  const std::string& currentVersion() const { return currentVersion_; }
  const std::vector<std::string>& versions() const { return versions_; }  // ascending version order
  const std::vector<PriceTable>& userTables() const { return userTables_; }

 private:
  static Expected<Pricing> loadListing(const std::filesystem::path& folder, std::filesystem::directory_iterator listing);

  std::map<std::string, PriceTable> tables_;
  std::map<std::string, std::filesystem::path> files_;  // of the shipped tables, by version
  std::vector<PriceTable> userTables_;
  std::vector<std::filesystem::path> userFiles_;  // beside userTables_
  std::vector<SkippedPriceTable> skipped_;
  std::string currentVersion_;
  std::vector<std::string> versions_;
};

}  // namespace tq
