// A small log corpus of both assistants, generated once per test run by
// make-corpus into a temporary folder that is removed at exit, and the
// totals the generator wrote beside the logs (corpus-totals.json).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tq::cli_test {

namespace fs = std::filesystem;

// The shared corpus (DIR/codex, DIR/claude, DIR/corpus-totals.json). Tests
// only read it; one that changes logs works on a copy. Absent when
// make-corpus could not run; the reason is in `whyMissing`.
const std::optional<fs::path>& smallCorpus(std::string* whyMissing = nullptr);

// Copies a folder tree, keeping every file's modification time to the
// nanosecond (the ledger's stamps and the import order depend on it).
void copyTree(const fs::path& from, const fs::path& to);

// One provider's part of corpus-totals.json: whole-corpus token totals and
// per-UTC-day figures, keyed by the generator's field names.
struct ProviderFigures {
  int64_t files = 0;
  int64_t prompts = 0;
  std::map<std::string, int64_t> totals;
  std::map<std::string, std::map<std::string, int64_t>> days;

  int64_t total(const std::string& field) const;
  // `field` on one day; 0 when the day or the field is missing.
  int64_t on(const std::string& day, const std::string& field) const;
  // The sum of `field` over the days from `first` on (text order of YYYY-MM-DD).
  int64_t fromDay(const std::string& first, const std::string& field) const;
};

struct CorpusTotals {
  std::string end;  // last day covered, YYYY-MM-DD
  int64_t bytesLogical = 0;
  std::map<std::string, int64_t> faults;
  ProviderFigures codex;
  ProviderFigures claude;

  int64_t fault(const std::string& name) const;
};

std::optional<CorpusTotals> readCorpusTotals(const fs::path& file);

}  // namespace tq::cli_test
