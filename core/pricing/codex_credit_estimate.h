// The Codex credits a receipt's usage would have used, estimated from a fixed
// table of credit rates built into the program. Absent when there is nothing
// to estimate; `partial` marks a lower bound. Pure function of the receipt,
// safe to call from any thread.
#pragma once

#include <optional>

#include "core/records/receipt.h"
#include "core/support/decimal.h"

namespace tq {

struct CodexCreditEstimate {
  Decimal credits;
  bool partial = false;  // some usage had no credit rate, or the receipt is incomplete

  // The reference value of one credit: 0.04 US dollars.
  static Decimal referenceUSDPerCredit();
  // credits × referenceUSDPerCredit(), exact.
  Decimal referenceUSD() const;

  bool operator==(const CodexCreditEstimate&) const = default;
};

// The estimate of a Codex receipt with a prompt and at least one model row
// whose model has a credit rate; none otherwise. Rows of "codex-auto-review"
// are not counted and do not make the estimate partial.
std::optional<CodexCreditEstimate> codexCreditEstimate(const Receipt& receipt);

}  // namespace tq
