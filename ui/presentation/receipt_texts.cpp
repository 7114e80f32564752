/*
 * Composes the texts of a prompt row from a receipt, an optional credit estimate and the outcome
 * the user recorded. The summary embeds the credit label, and the technical details call the
 * per-model function for each model row, then place the receipt-wide notes before those blocks and
 * the quota and repeated-input texts after them. Optional inputs decide which pieces appear. No
 * state is kept between calls apart from a constant threshold.
 */
#include "ui/presentation/receipt_texts.h"

#include <cmath>

#include "core/receipts/usage_totals.h"
#include "core/support/money_format.h"
#include "ui/presentation/icu_support.h"
#include "ui/presentation/locale_format.h"

namespace tq::ui {

namespace {

constexpr const char* kDot = " \xC2\xB7 ";  // " · "

// Percentage points come in as a double; ICU formats its shortest round-trip
// text, so 0.125 rounds like the decimal it reads as.
std::string percentagePoints(double value, const std::string& locale) {
  auto formatter = icu::number::NumberFormatter::withLocale(detail::localeFor(locale))
                       .precision(icu::number::Precision::minMaxFraction(0, 2))
                       .roundingMode(UNUM_ROUND_HALFEVEN);
  // One status serves both calls: ICU functions do nothing when handed a failed status, so a
  // formatDouble error survives toString and a single check is enough. With half-even rounding to
  // two digits, 0.125 gives "0.12" and 0.375 gives "0.38" in en_US.
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString s = formatter.formatDouble(value, status).toString(status);
  // The fallback ignores the locale and has six decimals, such as "0.125000".
  if (U_FAILURE(status)) return std::to_string(value);
  return detail::toUtf8(s);
}

}  // namespace

std::string rowTitle(const Receipt& receipt) {
  // A missing prompt and an empty one are different cases, so presence must be tested before the
  // text is read.
  if (!receipt.prompt) return "Unattributed usage";
  // Only a truly empty prompt was an attachment alone; white space is what
  // the user typed and is shown as such.
  if (receipt.prompt->empty()) return "Attachment prompt";
  return std::string(*receipt.prompt);
}

std::string creditEstimateLabel(const CodexCreditEstimate& estimate, const std::string& locale) {
  static const Decimal kHundredth = Decimal(1).dividedByPowerOfTen(2);
  // The comparison is strict: exactly 0.01 goes through number2, while 0.004 and also 0 read
  // "<0.01", which then takes the plural "credits".
  const std::string number =
      estimate.credits < kHundredth ? "<0.01" : format::number2(estimate.credits, locale);
  std::string text = estimate.partial ? "Partial est. " : "Est. ";
  text += number;
  // Judged on the text shown, so 1.004 credits reads "1 credit".
  text += number == "1" ? " credit" : " credits";
  text += kDot + format::dollars(estimate.referenceUSD(), locale);
  return text;
}

std::string receiptSummary(const Receipt& receipt, const std::optional<CodexCreditEstimate>& estimate,
                           const Calendar& calendar, const std::string& locale) {
  std::string text(title(receipt.provider));
  text += kDot + shortTime(calendar.localTimeOf(receipt.date), locale);
  if (estimate) text += kDot + creditEstimateLabel(*estimate, locale);
  return text;
}

OutcomeBadge outcomeBadge(const std::optional<PromptOutcome>& outcome, const std::string& locale) {
  OutcomeBadge badge;
  // The absent outcome is handled first because the later branches dereference it. Any kind other
  // than included lands in the last branch, the only one that reads the amount.
  if (!outcome) {
    badge.kind = OutcomeBadge::Kind::unverified;
    badge.text = "\xE2\x80\x94";  // —
    badge.help = "Actual charge unverified";
    badge.accessibilityLabel = "Actual charge unverified";
  } else if (outcome->kind == PromptOutcome::Kind::included) {
    badge.kind = OutcomeBadge::Kind::included;
    badge.text = "Included";
    badge.help = std::string("Included") + kDot + "recorded by you";
    badge.accessibilityLabel = "Included in plan, recorded by you";
  } else {
    badge.kind = OutcomeBadge::Kind::extra;
    badge.text = currencyAmount(outcome->amount.value, outcome->amount.currency, locale);
    badge.help = std::string("Extra charge") + kDot + "recorded by you";
    // Reuses the formatted amount, so badge.text must be set before this line.
    badge.accessibilityLabel = "Extra charge " + badge.text + ", recorded by you";
  }
  return badge;
}

ModelDetails modelDetails(const ModelUsage& row, const std::string& locale) {
  const Tokens& t = row.tokens;
  ModelDetails details;
  details.name = row.model.value_or("Unknown model");
  details.freshAndOutput =
      format::count(t.input, locale) + " fresh in" + kDot + format::count(t.output, locale) + " out";
  details.cache =
      format::count(t.cacheRead, locale) + " cache read" + kDot + format::count(t.cacheWrite, locale) + " cache write";
  // These tokens are already counted in the output figure above; the wording says so to keep
  // readers from adding them twice.
  if (t.reasoning >= 1) details.reasoning = format::count(t.reasoning, locale) + " reasoning tokens included in output";
  details.tokenSource = row.hasInferredTokenCount() ? "Token count inferred from logs" : "Token count recorded in logs";
  // A price is shown only together with its rate version. If either is missing, a row with at
  // least one token gets the "No price estimate" text, and a row with none gets no price line.
  if (row.equivalentUSD && row.rateVersion) {
    details.price = (row.priceEstimated ? "~" : "") + format::dollars(*row.equivalentUSD, locale) +
                    " API-equivalent" + kDot + "rates " + *row.rateVersion;
  } else if (t.total() >= 1) {
    // Reasoning is part of output already; a row with nothing else was never billable.
    details.price = "No price estimate for this usage";
  }
  return details;
}

// Looks at the receipt alone. The credit notes also depend on the estimate, so a Codex prompt
// without models, flags or other details returns false here even though technicalDetails would
// produce a note for it.
bool hasTechnicalDetails(const Receipt& receipt) {
  return !receipt.models.empty() || receipt.quotaChange || receipt.repeatedInputEstimate || receipt.incomplete ||
         receipt.approximateAttribution;
}

TechnicalDetails technicalDetails(const Receipt& receipt, const std::optional<CodexCreditEstimate>& estimate,
                                  const std::string& locale) {
  TechnicalDetails details;
  std::vector<std::string>& notes = details.notes;
  if (receipt.incomplete) notes.push_back("The log for this entry is incomplete.");
  if (receipt.approximateAttribution) notes.push_back("Some model calls may belong to a nearby prompt.");
  // The unavailable note is limited to Codex receipts that have a prompt; unattributed usage and
  // other providers get none. An empty prompt still counts as present.
  if (!estimate && receipt.provider == Provider::codex && receipt.prompt) {
    notes.push_back("Credit estimate unavailable for the recorded usage.");
  } else if (estimate && estimate->partial && !receipt.incomplete) {
    // An incomplete log already explains why the estimate is partial.
    notes.push_back("Some usage had no published credit rate.");
  }

  const UsageTotals sums = totals(receipt);
  if (sums.equivalentUSD) {
    // Either cause makes the sum partial: an incomplete log may lack usage, and unpriced usage
    // adds nothing to the dollars.
    const bool partial = receipt.incomplete || sums.unpriced;
    notes.push_back(std::string(partial ? "Partial estimate at public API rates" : "Estimated at public API rates") +
                    kDot + format::dollars(*sums.equivalentUSD, locale));
  }
  // Independent of the sum above, so usage with no priced part at all still gets this note.
  if (sums.unpriced) notes.push_back("Public rates are missing for some usage.");

  details.models.reserve(receipt.models.size());
  for (const ModelUsage& row : receipt.models) details.models.push_back(modelDetails(row, locale));

  // The two quota texts belong together and stay adjacent, the second qualifying the first. A
  // 300-minute window reads "The 300-minute quota window may include other activity."
  if (const auto& quota = receipt.quotaChange) {
    details.afterModels.push_back(std::string("Observed quota change over the prompt") + kDot +
                                  percentagePoints(quota->percentagePoints, locale) + " percentage points");
    details.afterModels.push_back("The " + std::to_string(quota->windowMinutes) +
                                  "-minute quota window may include other activity.");
  }
  if (const auto& repeated = receipt.repeatedInputEstimate) {
    details.afterModels.push_back("Estimated minimum for the same input on " + repeated->model + kDot +
                                  format::dollars(repeated->equivalentUSD, locale));
  }
  return details;
}

}  // namespace tq::ui
