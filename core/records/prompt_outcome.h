// The user's verdict on one receipt: covered by the plan, or charged extra.
// Plain C++ (no Qt), a value type.
#pragma once

#include <utility>

#include "core/records/billing_amount.h"

namespace tq {

struct PromptOutcome {
  enum class Kind { included, extra };

  Kind kind = Kind::included;
  BillingAmount amount;  // the extra charge; meaningless when included

  static PromptOutcome included() { return {}; }
  static PromptOutcome extra(BillingAmount amount) { return {Kind::extra, std::move(amount)}; }

  friend bool operator==(const PromptOutcome& a, const PromptOutcome& b) {
    return a.kind == b.kind && (a.kind == Kind::included || a.amount == b.amount);
  }
};

}  // namespace tq
