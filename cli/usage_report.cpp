/*
 * Prints a usage report as a table, CSV or JSON. Table and CSV share one path: a builder turns the
 * report's lines and total into columns and rows, and the table renderer writes them out. JSON
 * skips the table and is written straight from the sums, so a new figure has to be added on both
 * paths. The JSON helpers differ in what they expect: some write a complete object, others only
 * add members to an object the caller has already opened.
 */
#include "cli/usage_report.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>

#include <cstdio>

#include "cli/output.h"
#include "cli/receipt_text.h"
#include "cli/terminal_width.h"
#include "core/support/json_writer.h"
#include "core/support/money_format.h"

namespace tq::cli {

Cell countCell(int64_t n) { return Cell(format::count(n), std::to_string(n)); }

Cell moneyCell(const UsageTotals& totals) {
  return Cell(costText(totals), totals.equivalentUSD ? totals.equivalentUSD->toString() : "0");
}

namespace {

// The figure columns of one group ("" for all providers): prompts, tokens, USD.
void addFigureColumns(std::vector<Column>& columns, const std::string& group, const std::string& csvPrefix,
                      bool wideOnly) {
  // Three columns in the order in which addFigureCells appends its cells; the two have to change
  // together.
  for (const auto& [header, name] : {std::pair{"Prompts", "prompts"}, {"Tokens", "tokens"}, {"USD", "usd"}}) {
    Column column(header, csvPrefix + name);
    column.aligned(name == std::string_view("usd") ? Align::decimal : Align::right).inGroup(group);
    if (wideOnly) column.wide();
    columns.push_back(std::move(column));
  }
}

void addFigureCells(std::vector<Cell>& cells, const Figures& figures, bool withPrompts) {
  // The blank cell keeps the tokens and dollars under their own headers.
  cells.push_back(withPrompts ? countCell(figures.prompts) : Cell());
  cells.push_back(countCell(figures.totals.tokens.total()));
  cells.push_back(moneyCell(figures.totals));
}

// Keeps a reference to the report, which must outlive the builder.
class Builder {
 public:
  Builder(const UsageReport& report, bool breakdown) : report_(report), breakdown_(breakdown) {}

  // Columns run keys, model, overall figures, then each provider's figures. addRows appends cells
  // in the same order, and nothing checks that the two match.
  Table table() const {
    std::vector<Column> columns;
    for (const KeyColumn& key : report_.keys) columns.push_back(key.column);
    if (breakdown_) columns.push_back(Column("Model", "model").cut());
    const bool grouped = report_.providerColumns;
    addFigureColumns(columns, grouped ? "All" : "", "", false);
    if (grouped) {
      // Marked wide-only, so they leave the text table on a narrow terminal but remain in the CSV.
      for (Provider p : kAllProviders) addFigureColumns(columns, std::string(title(p)), std::string(rawValue(p)) + "_", true);
    }
    Table table(std::move(columns));
    for (const ReportLine& line : report_.lines) addRows(table, line.keys, line.sums, RowKind::normal);
    std::vector<Cell> totalKeys(report_.keys.size());
    // Needs at least one key column. The word is also the plain value, so it marks the row in CSV
    // too.
    totalKeys[0] = Cell("Total");
    addRows(table, totalKeys, report_.total, RowKind::total);
    return table;
  }

 private:
  // Adds one row of sums and, with a breakdown, a detail row per model after it. This goes for the
  // total as well, so its model lines follow the total row.
  void addRows(Table& table, const std::vector<Cell>& keys, const UsageSums& sums, RowKind kind) const {
    Row row{kind, keys};
    // Blank cell under the model column, which only detail rows fill.
    if (breakdown_) row.cells.emplace_back();
    addFigureCells(row.cells, sums.all, true);
    if (report_.providerColumns) {
      // Walked in index order while the columns follow kAllProviders, so both orders have to
      // agree.
      for (const Figures& f : sums.providers) addFigureCells(row.cells, f, true);
    }
    table.add(std::move(row));
    if (!breakdown_) return;
    for (const auto& [id, model] : sums.models) {
      // Shown under its row, the keys stay blank; CSV repeats them so
      // that every line stands on its own.
      Row detail{RowKind::detail, {}};
      for (const Cell& key : keys) detail.cells.emplace_back("", key.plain);
      detail.cells.emplace_back(modelText(model.name), model.name.value_or(""));
      // Prompts are counted per receipt and not per model, so the 0 is only a filler and the
      // prompt cell stays blank.
      const Figures figures{0, model.totals};
      addFigureCells(detail.cells, figures, false);
      if (report_.providerColumns) {
        for (Provider p : kAllProviders) {
          if (p == model.provider) {
            addFigureCells(detail.cells, figures, false);
          } else {
            // One blank for each cell addFigureCells would have added; another count would shift
            // the providers after it.
            detail.cells.insert(detail.cells.end(), 3, Cell());
          }
        }
      }
      table.add(std::move(detail));
    }
  }

  const UsageReport& report_;
  bool breakdown_;
};

}  // namespace

// Adds a member to the object the caller has open, and leaves out the key altogether when the list
// would be empty.
void writeNotPriced(JsonWriter& w, const ModelTally& tally) {
  const std::vector<ModelTally::Model> unpriced = tally.unpriced();
  if (unpriced.empty()) return;
  w.key("notPriced").beginArray();
  for (const ModelTally::Model& m : unpriced) {
    w.beginObject();
    w.key("provider").string(rawValue(m.provider));
    if (m.name) w.key("model").string(*m.name);
    w.key("tokens").integer(m.unpricedTokens);
    w.endObject();
  }
  w.endArray();
}

void writeModelLine(JsonWriter& w, Provider provider, const std::optional<std::string>& name,
                    const UsageTotals& totals) {
  w.beginObject();
  w.key("provider").string(rawValue(provider));
  if (name) w.key("model").string(*name);
  writeUsageTotals(w, totals);
  w.endObject();
}

// Writes members only; the caller opens and closes the object. Missing amounts are written as 0,
// so the set of members is always the same.
void writeUsageTotals(JsonWriter& w, const UsageTotals& t) {
  w.key("tokens").integer(t.tokens.total());
  w.key("inputTokens").integer(t.tokens.input);
  w.key("cacheReadTokens").integer(t.tokens.cacheRead);
  w.key("cacheWriteTokens").integer(t.tokens.cacheWrite);
  w.key("outputTokens").integer(t.tokens.output);
  w.key("reasoningTokens").integer(t.tokens.reasoning);
  w.key("usd").decimal(t.equivalentUSD.value_or(Decimal(0)));
  w.key("exactUSD").decimal(t.exactEquivalentUSD.value_or(Decimal(0)));
  w.key("estimatedUSD").decimal(t.estimatedEquivalentUSD.value_or(Decimal(0)));
  w.key("unpriced").boolean(t.unpriced);
}

namespace {

void writeFigures(JsonWriter& w, const Figures& f) {
  w.beginObject();
  w.key("prompts").integer(f.prompts);
  writeUsageTotals(w, f.totals);
  w.endObject();
}

// Also writes into an open object: the caller begins it, may put key members first, and ends it.
void writeSums(JsonWriter& w, const UsageSums& sums, bool breakdown) {
  w.key("total");
  writeFigures(w, sums.all);
  w.key("providers").beginObject();
  for (Provider p : kAllProviders) {
    w.key(rawValue(p));
    writeFigures(w, sums.providers[providerIndex(p)]);
  }
  w.endObject();
  writeNotPriced(w, sums.notPriced);
  if (!breakdown) return;
  w.key("models").beginArray();
  for (const auto& [id, model] : sums.models) writeModelLine(w, model.provider, model.name, model.totals);
  w.endArray();
}

std::string json(const UsageReport& report, bool breakdown) {
  JsonWriter w;
  w.beginObject();
  w.key(report.name).beginArray();
  for (const ReportLine& line : report.lines) {
    w.beginObject();
    for (size_t k = 0; k < report.keys.size(); ++k) {
      // Takes the plain value, the same one CSV shows, not the text formatted for the table.
      const std::string& value = line.keys[k].plain;
      if (!report.keys[k].jsonKey.empty() && !value.empty()) w.key(report.keys[k].jsonKey).string(value);
    }
    writeSums(w, line.sums, breakdown);
    w.endObject();
  }
  w.endArray();
  w.key("totals").beginObject();
  writeSums(w, report.total, breakdown);
  w.endObject();
  w.endObject();
  return w.take();
}

}  // namespace

// This has to be the separator the amounts are printed with. Where it does not occur in them, the
// decimal columns are merely right-aligned.
std::string moneyDecimalSeparator() {
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(icu::Locale::getDefault(), status);
  if (U_FAILURE(status)) return ".";
  std::string separator;
  symbols.getConstSymbol(icu::DecimalFormatSymbols::kMonetarySeparatorSymbol).toUTF8String(separator);
  return separator;
}

// An empty report gets a sentence only in the table form. JSON still has its empty array and
// totals, and CSV its header and total row, so programs reading them meet the same shape.
int printUsageReport(const UsageReport& report, const ReportScope& scope) {
  switch (scope.form) {
    case OutputForm::json: {
      const std::string text = json(report, scope.breakdown);
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputc('\n', stdout);
      break;
    }
    case OutputForm::csv: {
      const std::string text = Builder(report, scope.breakdown).table().csv();
      std::fwrite(text.data(), 1, text.size(), stdout);
      break;
    }
    case OutputForm::table: {
      if (report.lines.empty()) {
        std::printf("%s\n", scope.project ? ("No usage of project " + *scope.project + " in these days.").c_str()
                                          : "No usage in these days.");
        break;
      }
      const std::string text = Builder(report, scope.breakdown).table().text(outputWidth(), moneyDecimalSeparator());
      std::fwrite(text.data(), 1, text.size(), stdout);
      // Tells below the table which usage the dollar sums leave out.
      const std::string notPriced = notPricedText(report.total.notPriced);
      if (!notPriced.empty()) std::printf("\n%s\n", notPriced.c_str());
      break;
    }
  }
  return finishOutput();
}

}  // namespace tq::cli
