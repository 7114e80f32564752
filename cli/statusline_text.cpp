/*
 * Turns receipts into the status line in two steps. First the session's and the day's receipts are
 * summed into named text values, with a separate list of the names that hold money; then a
 * template is scanned once from left to right and each known name in braces is swapped for its
 * value. The first step knows nothing of the template, so a caller can add further values in
 * between, such as the default template's bolt, which would otherwise be printed as written.
 */
#include "cli/statusline_text.h"

#include <algorithm>

#include "cli/receipt_text.h"
#include "core/receipts/usage_totals.h"
#include "core/support/money_format.h"

namespace tq::cli {

namespace {

// A sum with no amount is shown as zero dollars. One estimated part is enough to mark the whole
// sum with "~".
std::string amountText(const UsageTotals& t) {
  std::string text = format::dollars(t.equivalentUSD.value_or(Decimal(0)));
  return t.estimatedEquivalentUSD ? "~" + text : text;
}

std::string amountOf(const std::vector<Receipt>& receipts) {
  UsageTotals t;
  for (const Receipt& r : receipts) t.add(r);
  return amountText(t);
}

}  // namespace

StatusFields receiptFields(const std::vector<Receipt>& session, const std::vector<Receipt>& day) {
  StatusFields fields;
  // Newest first, so the first receipt with a prompt is the latest; usage without a prompt is
  // stepped over. With none found, the amount is that of empty totals.
  auto latest = std::find_if(session.begin(), session.end(), [](const Receipt& r) { return r.prompt.has_value(); });
  fields.values["prompt"] = amountText(latest == session.end() ? UsageTotals{} : totals(*latest));
  fields.values["session"] = amountOf(session);
  fields.values["today"] = amountOf(day);
  const auto prompts = std::count_if(day.begin(), day.end(), [](const Receipt& r) { return r.prompt.has_value(); });
  fields.values["prompts"] = format::count(prompts);
  fields.money = {"prompt", "session", "today"};
  return fields;
}

std::string fillTemplate(std::string_view format, const StatusFields& fields, bool color) {
  std::string out;
  size_t at = 0;
  while (at < format.size()) {
    const size_t open = format.find('{', at);
    // Without an opening brace `close` is npos too, so plain text and an unclosed brace leave by
    // the same branch: "a {b" is copied whole.
    const size_t close = open == std::string_view::npos ? open : format.find('}', open);
    if (close == std::string_view::npos) {
      out.append(format.substr(at));
      break;
    }
    out.append(format.substr(at, open - at));
    const std::string_view name = format.substr(open + 1, close - open - 1);
    auto value = fields.values.find(name);
    if (value == fields.values.end()) {
      // The braces are copied along with the name.
      out.append(format.substr(open, close - open + 1));
    } else if (color && !value->second.empty() &&
               std::find(fields.money.begin(), fields.money.end(), name) != fields.money.end()) {
      // The reset follows the value directly, so the template's own text keeps its colour.
      out += "\x1b[1;33m" + oneLine(value->second) + "\x1b[0m";
    } else {
      out += oneLine(value->second);
    }
    // Goes on behind the closing brace in the template, so braces inside a value are not expanded
    // again.
    at = close + 1;
  }
  // Claude Code shows the first line only.
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

}  // namespace tq::cli
