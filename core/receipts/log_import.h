// LogImport: finds the logs not yet read in their present state and reads
// them into sources, the part of a refresh that looks at the logs. Given the
// log locations, a test of what the ledger already holds and a byte budget,
// it answers with what was read and counts every problem with a single file
// in the report, never fatally.
//
// Without a budget every changed file is read, several at once; with one,
// newest files first until the budget is used, and files above
// kPerFileLimit (or found too large before in the same state) are skipped.
// Not thread-safe; the worker threads of a reading are joined before it
// returns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/logs/line_reader.h"
#include "core/logs/log_locations.h"
#include "core/receipts/import_report.h"
#include "core/receipts/ledger.h"
#include "core/receipts/log_files.h"

namespace tq {

class LogWatch;

// Progress of one refresh's reading phase, for progress bars.
struct ImportProgress {
  int64_t filesDone = 0;
  int64_t filesTotal = 0;
  uint64_t bytesDone = 0;
  uint64_t bytesTotal = 0;
};

// What one reading took from the logs: the sources to save, by logical
// file, and which providers (codex, claude) they belong to.
struct LogReading {
  SourceChanges changes;
  std::array<bool, 2> changedProviders{false, false};
};

class LogImport {
 public:
  // Files above this size are skipped when a byte budget is given.
  static constexpr uint64_t kPerFileLimit = 67108864;

  LogImport(LogLocations locations, std::optional<std::filesystem::path> zstd);
  ~LogImport();

  // With watching, the log folders are watched (see LogWatch) instead of
  // listed each time; when a watch cannot be had or stops working, listing
  // it is again. `watchLimit` caps the watches held (tests).
  void setWatching(bool watching, size_t watchLimit = SIZE_MAX);
  bool watched() const { return watch_ != nullptr; }
  // Log lines longer than this are counted malformed without being held.
  void setLineLimit(size_t bytes) { lineLimit_ = bytes; }

  // Whether what the ledger (or a snapshot standing in for it) holds of a
  // file is its present state, read by this version of the parsers.
  using AlreadyRead = std::function<bool(const LogFile&)>;
  // The log files not yet read in their present state. With a watch, only
  // those that changed since the last call and those found unread then are
  // compared, unless `knownGeneration` differs from the last call's (what
  // is known came from disk since: every file is compared). With
  // `takeInEvents` the watch hears what changed first. `report` takes the
  // listing's readable providers and failures and, when `budgeted`, counts
  // the files known to be too large, which are left out.
  std::vector<LogFile> changedLogs(bool takeInEvents, uint64_t knownGeneration, const AlreadyRead& alreadyRead,
                                   bool budgeted, ImportReport& report);

  // Whether the ledger holds an earlier reading of a logical file.
  using HeldBefore = std::function<bool(std::string_view logicalFile)>;
  // Reads `candidates`, newest first: without a budget all of them, several
  // at once; with one, until it is used. `report` counts the files that
  // failed, turned out oversized or were left for later. A file that gives
  // only malformed lines never replaces an earlier reading (counted failed).
  LogReading read(std::vector<LogFile> candidates, std::optional<uint64_t> byteBudget,
                  const std::function<void(const ImportProgress&)>& progress, const HeldBefore& heldBefore,
                  ImportReport& report);

 private:
  LogListing findLogs(bool takeInEvents, uint64_t knownGeneration);

  LogLocations locations_;
  std::optional<std::filesystem::path> zstd_;
  size_t lineLimit_ = LineReader::kDefaultMaxLine;
  std::map<std::string, FileStamp, std::less<>> oversizedStamps_;
  bool watching_ = false;
  size_t watchLimit_ = SIZE_MAX;
  std::unique_ptr<LogWatch> watch_;
  bool watchFailed_ = false;  // watching could not be had: listing it is
  bool compareAll_ = true;    // the watch has just started
  std::optional<uint64_t> comparedGeneration_;
  std::set<std::string> unread_;  // with a watch: the files found not read in their present state
};

}  // namespace tq
