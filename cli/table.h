// The one table renderer of the terminal reports. A report fills a Table
// with columns and rows of cells; the table prints itself either as text
// fitted to a width (below kCompactBelow without the columns marked wide-
// only; then shrinkable text columns are cut with an ellipsis down to their
// least width, columns with a drop order go, and last the texts are cut
// further), leaving out columns with nothing in them; or as RFC 4180 CSV
// with its columns and plain figures. Plain values, no I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tq::cli {

// Below this many columns a table takes its compact layout.
inline constexpr size_t kCompactBelow = 100;

enum class Align {
  left,
  right,
  decimal,  // amounts: their decimal separators on one line
};

struct Column {
  std::string header;
  std::string csvHeader;    // the name in CSV
  Align align = Align::left;
  bool wideOnly = false;    // left out of the compact layout
  bool shrinkable = false;  // text that may be cut to fit (never below kMinShrunk)
  bool inText = true;       // false: CSV only
  bool inCsv = true;        // false: text only
  // Columns side by side with one group share a title above their headers
  // ("Codex" over its prompts, tokens and USD), shown when two groups are.
  std::string group;
  // Where even the compact layout is too wide, columns with a drop order
  // go, highest first; 0: never.
  int dropOrder = 0;
  size_t minWidth = 0;  // shrinkable: cut below this only when nothing else helps

  Column(std::string shown, std::string csv) : header(std::move(shown)), csvHeader(std::move(csv)) {}
  Column& aligned(Align a) { align = a; return *this; }
  Column& wide() { wideOnly = true; return *this; }
  Column& cut(size_t least = 0) {
    shrinkable = true;
    minWidth = least;
    return *this;
  }
  Column& csvOnly() { inText = false; return *this; }
  Column& textOnly() { inCsv = false; return *this; }
  Column& inGroup(std::string name) { group = std::move(name); return *this; }
  Column& droppedAt(int order) { dropOrder = order; return *this; }
};

struct Cell {
  std::string text;   // as shown in the text table
  std::string plain;  // as written in CSV
  Cell() = default;
  Cell(std::string shown) : text(shown), plain(std::move(shown)) {}
  Cell(std::string_view shown) : Cell(std::string(shown)) {}
  Cell(const char* shown) : Cell(std::string(shown)) {}
  Cell(std::string shown, std::string csv) : text(std::move(shown)), plain(std::move(csv)) {}
};

enum class RowKind {
  normal,
  detail,  // a breakdown line under the row before it
  total,   // the last row, set apart by a rule
};

struct Row {
  RowKind kind = RowKind::normal;
  std::vector<Cell> cells;  // one per column
};

class Table {
 public:
  static constexpr size_t kMinShrunk = 8;

  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}

  void add(Row row) { rows_.push_back(std::move(row)); }
  bool empty() const { return rows_.empty(); }

  // Lines ending in '\n'. `width` none: nothing is cut and every column shows.
  // `decimalSeparator` is where amounts of decimal columns line up.
  std::string text(std::optional<size_t> width, const std::string& decimalSeparator) const;

  // A header row, then every row (the cells' plain values) of the columns
  // in CSV, each
  // line ending in CRLF; fields with commas, quotes or line breaks quoted.
  std::string csv() const;

 private:
  std::vector<Column> columns_;
  std::vector<Row> rows_;
};

// Columns a text needs on a terminal: code points, with East Asian wide and
// fullwidth characters as two and combining marks as none.
size_t displayWidth(const std::string& text);

}  // namespace tq::cli
