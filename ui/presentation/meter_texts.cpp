/*
 * Turns an import report, a day's tally and a few plain values into the English texts around the
 * prompt rows. The functions keep no state and do not call each other. `locale` shapes only dates
 * and numbers, never the wording. A null report is valid input, and gives no provider lines and no
 * import details.
 */
#include "ui/presentation/meter_texts.h"

#include "core/pricing/codex_credit_estimate.h"
#include "core/support/money_format.h"
#include "ui/presentation/locale_format.h"

namespace tq::ui {

std::string dayTitle(int dayOffset, LocalDate day, const std::string& locale) {
  return dayOffset == 0 ? "Today" : abbreviatedDate(day, locale);
}

std::string promptCount(int64_t count) {
  return count == 1 ? "1 prompt" : std::to_string(count) + " prompts";
}

EmptyState emptyState(const ImportReport* report, bool hasError) {
  EmptyState state;
  // Reading is announced only while there is neither a report nor an error. An error without a
  // report gives the "No prompts" title and no provider lines.
  state.title = !report && !hasError ? "Reading local logs\xE2\x80\xA6" : "No prompts for this day";
  if (!report) return state;
  for (Provider provider : kAllProviders) {
    const bool found = report->readableProviders.count(provider) > 0;
    state.providerLines.push_back(std::string(title(provider)) + " \xC2\xB7 " +
                                  (found ? "Logs found" : "Log folder unavailable"));
  }
  return state;
}

ImportStatus importStatus(const ImportReport* report, const std::optional<std::string>& error) {
  ImportStatus status;
  status.error = error;
  if (!report) return status;
  // The Meter's error stays first, and each unusable price table adds a line below it; without an
  // error, the first table's line starts the text.
  for (const SkippedPriceTable& skipped : report->skippedPriceTables) {
    std::string line = "Couldn\xE2\x80\x99t use the price table " + skipped.file.string() + ": " + skipped.reason + ".";
    status.error = status.error ? *status.error + "\n" + line : line;
  }
  status.importingOlder = report->remainingFiles > 0;
  if (report->oversizedFiles > 0) {
    status.missing.push_back(
        "Some logs are too large to import. Start a fresh Codex or Claude Code session to track new prompts.");
  }
  if (report->failedFiles > 0 || report->malformedLines > 0) {
    status.missing.push_back("Some log entries couldn\xE2\x80\x99t be read.");
  }
  return status;
}

std::optional<std::string> notPricedLine(const ModelTally& day, const std::string& locale) {
  std::string line;
  // The prefix goes before the first model and a comma before the others, as in "Not priced: a
  // (41,220 tokens), (no model name) (7 tokens)" in en_US. The line stays empty only when no model
  // is unpriced.
  for (const ModelTally::Model& m : day.unpriced()) {
    line += line.empty() ? "Not priced: " : ", ";
    line += m.name.value_or("(no model name)") + " (" + format::count(m.unpricedTokens, locale) + " tokens)";
  }
  if (line.empty()) return std::nullopt;
  return line;
}

std::string creditEstimateExplanation(const std::string& locale) {
  return "Codex credit estimates use Standard speed. Faster modes may use more credits. "
         "Dollar estimates use a reference rate of " +
         format::dollars(CodexCreditEstimate::referenceUSDPerCredit(), locale) + " per credit.";
}

std::string trayAccessibilityLabel(const std::optional<std::string>& todayLabel) {
  return todayLabel ? "Tallyquill, " + *todayLabel + " today" : "Tallyquill";
}

// A hex escape takes in every hex digit that follows. Here it ends at the "t"; before a letter
// from a to f the literal would have to be split.
std::string pageNotOpened() { return "Couldn\xE2\x80\x99t open the page in a browser."; }

}  // namespace tq::ui
