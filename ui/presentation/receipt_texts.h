// Every text of one prompt row: its title, summary line, credit estimate,
// outcome badge and technical details. Plain C++, the same rules for any
// front end; the views only lay these texts out. Locale names as in
// locale_format.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/pricing/codex_credit_estimate.h"
#include "core/records/prompt_outcome.h"
#include "core/records/receipt.h"
#include "core/support/calendar.h"

namespace tq::ui {

// The prompt verbatim; "Attachment prompt" when it is empty; "Unattributed
// usage" when the receipt has none.
std::string rowTitle(const Receipt& receipt);

// "Est. 12.5 credits · $0.50"; "Partial est." for a partial estimate,
// "<0.01" below a hundredth, "1 credit" when the number reads exactly 1.
std::string creditEstimateLabel(const CodexCreditEstimate& estimate, const std::string& locale = "");

// "Codex · 3:42 PM · Est. 12.5 credits · $0.50": the provider, the local
// time in `calendar`, and the credit text when an estimate is given.
std::string receiptSummary(const Receipt& receipt, const std::optional<CodexCreditEstimate>& estimate,
                           const Calendar& calendar, const std::string& locale = "");

// The badge beside a row's title, by the outcome the user recorded.
struct OutcomeBadge {
  enum class Kind { unverified, included, extra };
  Kind kind = Kind::unverified;
  std::string text;               // "—", "Included", or the amount
  std::string help;               // the tooltip
  std::string accessibilityLabel;
};
OutcomeBadge outcomeBadge(const std::optional<PromptOutcome>& outcome, const std::string& locale = "");

// The block of one model row in the technical details. Lines that do not
// apply are absent.
struct ModelDetails {
  std::string name;                      // or "Unknown model"
  std::string freshAndOutput;            // "1,200 fresh in · 300 out"
  std::string cache;                     // "0 cache read · 0 cache write"
  std::optional<std::string> reasoning;  // "120 reasoning tokens included in output"
  std::string tokenSource;               // "Token count recorded in logs" / "... inferred from logs"
  std::optional<std::string> price;      // "~$0.0123 API-equivalent · rates 2026-12-01"
};
ModelDetails modelDetails(const ModelUsage& row, const std::string& locale = "");

// Whether a receipt has anything to show under "Technical details": model
// rows, a quota change, a repeated-input estimate, or the incomplete or
// approximate flags.
bool hasTechnicalDetails(const Receipt& receipt);

// The technical details in display order: the explanation texts that come
// before the model blocks, one block per model row, then the texts after.
struct TechnicalDetails {
  std::vector<std::string> notes;        // incomplete, approximate, credit, API estimate, unpriced
  std::vector<ModelDetails> models;      // in the receipt's order
  std::vector<std::string> afterModels;  // quota change (two texts), repeated input
};
TechnicalDetails technicalDetails(const Receipt& receipt, const std::optional<CodexCreditEstimate>& estimate,
                                  const std::string& locale = "");

}  // namespace tq::ui
