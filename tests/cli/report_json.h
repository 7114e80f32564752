// What the tests look at in the output of `tallyquill receipts --json`:
// each receipt's provider, date, prompt and summed tokens, and the import
// counters. Read with a plain DOM parser, independent of the record readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/tokens.h"

namespace tq::cli_test {

struct ReportReceipt {
  std::string provider;  // "codex" or "claude"
  std::string sessionID;
  double date = 0;       // seconds since 2001-01-01 UTC
  std::optional<std::string> prompt;
  Tokens tokens;         // over every model row
};

struct Report {
  std::vector<ReportReceipt> receipts;
  std::vector<std::string> readableProviders;
  int64_t failedFiles = 0;
  int64_t malformedLines = 0;
  int64_t remainingFiles = 0;
  int64_t oversizedFiles = 0;

  // Token sums and prompt count of one provider's receipts.
  Tokens tokensOf(const std::string& provider) const;
  int64_t promptsOf(const std::string& provider) const;
};

// Absent when `json` is not such a report.
std::optional<Report> parseReport(std::string_view json);

// "YYYY-MM-DD" of an instant in UTC.
std::string utcDay(double date);

}  // namespace tq::cli_test
