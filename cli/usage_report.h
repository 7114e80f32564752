// A report whose rows each sum some receipts (a day, a week, a project, a
// session): key columns of its own, then prompts, tokens and dollars of
// all providers and, in the wide layout, of each; with --breakdown a line
// per model under each row; always a total row. Printed as a table fitted
// to the terminal, as CSV or as JSON, through the one table renderer.
#pragma once

#include <string>
#include <vector>

#include "cli/report_options.h"
#include "cli/table.h"
#include "cli/usage_sums.h"
#include "core/support/json_writer.h"

namespace tq::cli {

struct KeyColumn {
  Column column;
  std::string jsonKey;  // the row's member in JSON (its plain text; left out when empty)
};

struct ReportLine {
  std::vector<Cell> keys;  // one per key column
  UsageSums sums;
};

struct UsageReport {
  std::string name;  // the JSON member that holds the rows: "days", "projects"...
  std::vector<KeyColumn> keys;
  bool providerColumns = true;  // the figures of each provider beside the sums
  std::vector<ReportLine> lines;
  UsageSums total;
};

// Prints `report` in the scope's form (models only with its breakdown) and
// returns the exit status.
int printUsageReport(const UsageReport& report, const ReportScope& scope);

// The members of `totals` in a report's JSON: tokens (and each kind), usd,
// exactUSD, estimatedUSD, unpriced.
void writeUsageTotals(JsonWriter& w, const UsageTotals& totals);

// "notPriced": the models of `tally` with tokens no table prices, most
// first; nothing when there are none.
void writeNotPriced(JsonWriter& w, const ModelTally& tally);

// One model's line in a report's JSON: its provider, its name (when it
// has one) and its totals.
void writeModelLine(JsonWriter& w, Provider provider, const std::optional<std::string>& name,
                    const UsageTotals& totals);

// A count's cell: grouped digits in the table, plain digits in CSV.
Cell countCell(int64_t n);
// An amount's cell: costText in the table, the exact sum (or 0) in CSV.
Cell moneyCell(const UsageTotals& totals);

// The locale's decimal separator for amounts of money.
std::string moneyDecimalSeparator();

}  // namespace tq::cli
