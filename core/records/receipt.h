// The finished, priced record of one prompt and the values inside it. Plain
// values: copied freely and compared member by member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records/billing.h"
#include "core/records/provider.h"
#include "core/records/tokens.h"
#include "core/records/workplace.h"
#include "core/support/boxed.h"
#include "core/support/compact_text.h"
#include "core/support/decimal.h"
#include "core/support/instant.h"
#include "core/support/repeated_text.h"
#include "core/support/shared_text.h"

namespace tq {

// How much of a provider's rate-limit window one prompt used.
struct QuotaChange {
  int64_t windowMinutes = 0;
  double percentagePoints = 0;
  bool operator==(const QuotaChange&) const = default;
};

// Usage of one group of model calls (same model, table version and estimate
// flags) within one receipt.
struct ModelUsage {
  SharedText model;
  Tokens tokens;
  bool estimated = false;
  bool priceEstimated = false;
  std::optional<Decimal> equivalentUSD;  // absent: no public rate was found
  SharedText rateVersion;
  std::optional<bool> tokenCountInferred;          // absent in older records
  std::optional<bool> promptAttributionEstimated;  // absent in older records

  // Readers use these two, never the raw optionals, so old and new records read alike.
  bool hasInferredTokenCount() const { return tokenCountInferred.value_or(estimated); }
  bool hasApproximatePromptMatch() const { return promptAttributionEstimated.value_or(false); }

  bool operator==(const ModelUsage&) const = default;
};

// The least it would cost to send the input of the prompt's last call again.
struct InputEstimate {
  std::string model;
  int64_t tokens = 0;
  Decimal equivalentUSD;
  bool operator==(const InputEstimate&) const = default;
};

// The small members sit together at the end, where they share one word.
struct Receipt {
  CompactText id;  // equals the id of the draft it was built from
  RepeatedText sessionID;
  Workplace workplace;  // empty: not known
  Instant date = 0;
  OptionalText prompt;  // absent: unattributed usage
  std::vector<ModelUsage> models;
  std::optional<QuotaChange> quotaChange;
  Boxed<InputEstimate> repeatedInputEstimate;  // rarely set
  Provider provider = Provider::codex;
  Billing billing = Billing::unknown;
  BillingEvidence billingEvidence = BillingEvidence::unknown;
  bool approximateAttribution = false;
  bool incomplete = false;

  bool operator==(const Receipt&) const = default;
};

}  // namespace tq
