/*
 * Lays out a table as aligned text or writes it as CSV. The text path measures the cells in
 * terminal columns rather than bytes, picks the columns and widths that fit the limit, and only
 * then pads, cuts and joins the cells. Measuring, cutting and padding share one idea of a
 * character's width; if they disagreed, columns would drift apart. The CSV path uses none of this
 * and takes the cells' plain values. Both read a row's cells by column index without a check, so a
 * row needs a cell for each column, in the same order.
 */
#include "cli/table.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <numeric>

namespace tq::cli {

namespace {

constexpr size_t kGap = 2;  // spaces between two columns
const std::string kEllipsis = "\xE2\x80\xA6";

int codePointWidth(UChar32 c) {
  if (c < 0x300) return 1;  // ASCII, Latin and ill-formed bytes (negative)
  // Nonspacing and enclosing marks and format characters take no column of their own.
  if (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_ME_MASK | U_GC_CF_MASK)) return 0;
  const int eastAsian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return eastAsian == U_EA_WIDE || eastAsian == U_EA_FULLWIDTH ? 2 : 1;
}

// The longest start of `text` that fits in `width` columns with an
// ellipsis after it; `text` itself when it fits whole.
std::string cut(const std::string& text, size_t width) {
  if (displayWidth(text) <= width) return text;
  // There is no room even for the ellipsis, and `width - 1` below would wrap around.
  if (width == 0) return {};
  const char* s = text.data();
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t end = 0;
  size_t used = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    const size_t w = static_cast<size_t>(codePointWidth(c));
    // One column is kept for the ellipsis: "abcdef" at width 4 becomes "abc" and the ellipsis. A
    // wide character that would need the kept column is left out, so the result can be one column
    // short; callers pad it afterwards.
    if (used + w > width - 1) break;
    used += w;
    // Moves only past whole code points that fit, so the cut never splits a UTF-8 sequence, and a
    // combining mark stays with the letter before it.
    end = i;
  }
  return text.substr(0, static_cast<size_t>(end)) + kEllipsis;
}

std::string spaces(size_t n) { return std::string(n, ' '); }

std::string padRightTo(const std::string& text, size_t width) {
  // A text already too wide is returned as it is; the unsigned subtraction would wrap around.
  const size_t w = displayWidth(text);
  return w >= width ? text : text + spaces(width - w);
}

std::string padLeftTo(const std::string& text, size_t width) {
  const size_t w = displayWidth(text);
  return w >= width ? text : spaces(width - w) + text;
}

// An amount cut at its decimal separator: what stands before it and the rest.
std::pair<std::string, std::string> splitAmount(const std::string& text, const std::string& separator) {
  // The last separator counts: "1,234.50" with "." gives "1,234" and ".50". Without one the whole
  // text stands before, so whole numbers line up left of the separator.
  const size_t at = separator.empty() ? std::string::npos : text.rfind(separator);
  if (at == std::string::npos) return {text, ""};
  return {text.substr(0, at), text.substr(at)};
}

struct Measure {
  size_t width = 0;  // of the whole column
  size_t before = 0;  // decimal columns: widest part before the separator
  size_t after = 0;   // and from it on
};

std::string csvField(const std::string& value) {
  // Quotes inside a quoted field are doubled: say "hi" becomes "say ""hi""".
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

size_t displayWidth(const std::string& text) {
  size_t width = 0;
  const char* s = text.data();
  const int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++width;
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    width += static_cast<size_t>(codePointWidth(c));
  }
  return width;
}

// Works in a fixed order: measure, leave out blank columns, choose the layout, shrink, drop
// columns, shrink harder, print. Widths come from all rows, so nothing can be printed before the
// last row is known.
std::string Table::text(std::optional<size_t> width, const std::string& decimalSeparator) const {
  std::vector<Measure> measures(columns_.size());
  for (size_t c = 0; c < columns_.size(); ++c) {
    Measure& m = measures[c];
    for (const Row& row : rows_) {
      const std::string& cell = row.cells[c].text;
      if (columns_[c].align == Align::decimal) {
        auto [before, after] = splitAmount(cell, decimalSeparator);
        m.before = std::max(m.before, displayWidth(before));
        m.after = std::max(m.after, displayWidth(after));
      } else {
        m.width = std::max(m.width, displayWidth(cell));
      }
    }
    // The widest parts may come from different cells: "1000" and "0.25" are four columns each, but
    // need 4 + 3 = 7 to line up.
    m.width = std::max({m.width, m.before + m.after, displayWidth(columns_[c].header)});
  }

  // A column whose cells are all empty says nothing but its header.
  std::vector<bool> blank(columns_.size(), true);
  for (const Row& row : rows_) {
    for (size_t c = 0; c < columns_.size(); ++c) blank[c] = blank[c] && row.cells[c].text.empty();
  }
  auto pick = [&](bool wide) {
    std::vector<size_t> shown;
    for (size_t c = 0; c < columns_.size(); ++c) {
      if (columns_[c].inText && !blank[c] && (wide || !columns_[c].wideOnly)) shown.push_back(c);
    }
    return shown;
  };
  // Column widths once shrinkable columns gave up what they can towards
  // `limit`, each down to its own least width, or with `hard` to kMinShrunk.
  auto fit = [&](const std::vector<size_t>& shown, bool hard) {
    // Starts from the full measured widths on each call, so a column shrunk earlier grows back
    // once another has been dropped.
    std::vector<size_t> widths;
    for (size_t c : shown) widths.push_back(measures[c].width);
    if (!width) return widths;
    size_t total = std::accumulate(widths.begin(), widths.end(), size_t(0)) + kGap * (shown.size() - 1);
    while (total > *width) {
      size_t widest = SIZE_MAX;
      for (size_t i = 0; i < shown.size(); ++i) {
        const Column& column = columns_[shown[i]];
        if (!column.shrinkable || widths[i] <= (hard ? kMinShrunk : std::max(kMinShrunk, column.minWidth))) continue;
        // The widest column gives up one column at a time, the leftmost on a tie, which levels
        // them out: 20 and 12 with 10 to save go to 12 and 12, then to 11 and 11.
        if (widest == SIZE_MAX || widths[i] > widths[widest]) widest = i;
      }
      // Nothing is left to shrink; the widths come back still too wide and the caller decides what
      // to do next.
      if (widest == SIZE_MAX) break;
      --widths[widest];
      --total;
    }
    return widths;
  };
  auto totalOf = [](const std::vector<size_t>& widths) {
    return std::accumulate(widths.begin(), widths.end(), size_t(0)) + kGap * (widths.size() - 1);
  };
  auto fits = [&](const std::vector<size_t>& widths) { return !width || totalOf(widths) <= *width; };

  // Wide when there is room; then columns that may go, before texts are cut
  // below their least width.
  std::vector<size_t> shown = pick(!width || *width >= kCompactBelow);
  std::vector<size_t> widths = fit(shown, false);
  // The compact columns are a subset of the wide ones, so equal counts mean the same columns and
  // no second try is needed.
  if (!fits(widths) && shown.size() != pick(false).size()) {
    shown = pick(false);
    widths = fit(shown, false);
  }
  while (!fits(widths)) {
    auto first = std::max_element(shown.begin(), shown.end(),
                                  [&](size_t a, size_t b) { return columns_[a].dropOrder < columns_[b].dropOrder; });
    // A highest order of 0 means no remaining column may go. Among equal orders the leftmost goes
    // first.
    if (first == shown.end() || columns_[*first].dropOrder == 0) break;
    shown.erase(first);
    widths = fit(shown, false);
  }
  // Last resort. Columns that cannot shrink keep their width, so lines may still run past the
  // limit.
  if (!fits(widths)) widths = fit(shown, true);

  std::string out;
  auto line = [&](const std::vector<std::string>& parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? spaces(kGap) : "") + parts[i];
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  };
  std::vector<std::string> parts(shown.size());
  std::vector<std::string> groups;
  for (size_t c : shown) {
    if (!columns_[c].group.empty() && std::find(groups.begin(), groups.end(), columns_[c].group) == groups.end()) {
      groups.push_back(columns_[c].group);
    }
  }
  // A single group needs no title, as there is nothing to tell it from.
  if (groups.size() > 1) {
    // Each group's title starts over its first column and may run across
    // the rest of the group, never into the next.
    std::string titles;
    for (size_t i = 0; i < shown.size();) {
      // The span counts the gaps inside the group: columns of 7, 8 and 5 give 7 + 2 + 8 + 2 + 5 =
      // 24. A column without a group gets a blank span of its own.
      size_t end = i + 1, span = widths[i];
      const std::string& group = columns_[shown[i]].group;
      while (end < shown.size() && !group.empty() && columns_[shown[end]].group == group) span += kGap + widths[end++];
      titles += (i ? spaces(kGap) : "") + padRightTo(cut(group, span), span);
      i = end;
    }
    while (!titles.empty() && titles.back() == ' ') titles.pop_back();
    out += titles + "\n";
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    const Column& column = columns_[shown[i]];
    parts[i] = column.align == Align::left ? padRightTo(cut(column.header, widths[i]), widths[i])
                                           : padLeftTo(column.header, widths[i]);
  }
  line(parts);
  for (const Row& row : rows_) {
    if (row.kind == RowKind::total) out += std::string(totalOf(widths), '-') + "\n";
    for (size_t i = 0; i < shown.size(); ++i) {
      const size_t c = shown[i];
      const std::string& cell = row.cells[c].text;
      switch (columns_[c].align) {
        case Align::left:
          parts[i] = padRightTo(cut(cell, widths[i]), widths[i]);
          break;
        case Align::right:
          // Figures are padded but not cut, since a number with digits missing would mislead.
          parts[i] = padLeftTo(cell, widths[i]);
          break;
        case Align::decimal: {
          auto [before, after] = splitAmount(cell, decimalSeparator);
          const Measure& m = measures[c];
          // From the inside out: the left padding puts the separator in place, the right padding
          // evens out the decimals, and the outer one fills up to a wider header. With parts of 4
          // and 3 in a column of 8, "12.5" gets three spaces before it and one after.
          parts[i] = padLeftTo(padRightTo(padLeftTo(before, m.before) + after, m.before + m.after), widths[i]);
          if (cell.empty()) parts[i] = spaces(widths[i]);
          break;
        }
      }
    }
    line(parts);
  }
  return out;
}

// Blank and wide-only columns stay in, so the set of columns depends on their definitions and not
// on the data or the terminal.
std::string Table::csv() const {
  std::string out;
  auto line = [&](auto field) {
    bool first = true;
    for (size_t c = 0; c < columns_.size(); ++c) {
      if (!columns_[c].inCsv) continue;
      // The comma hangs on `first` and not on the index, because column 0 may be one that is left
      // out.
      out += (first ? "" : ",") + csvField(field(c));
      first = false;
    }
    out += "\r\n";
  };
  line([&](size_t c) { return columns_[c].csvHeader; });
  for (const Row& row : rows_) line([&](size_t c) { return row.cells[c].plain; });
  return out;
}

}  // namespace tq::cli
