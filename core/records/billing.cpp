/*
 * Converts billing kinds and their evidence to raw texts and back, and settles the billing of one
 * receipt. Reading a billing compares against the same rawValue that writing uses, so both
 * directions agree.
 */
#include "core/records/billing.h"

namespace tq {

std::string_view rawValue(Billing billing) {
  switch (billing) {
    case Billing::unknown: return "unknown";
    case Billing::subscription: return "subscription";
    case Billing::separatelyBilled: return "separatelyBilled";
  }
  // The switch has no default, so a compiler can warn when a new enumerator lacks a case.
  return "unknown";
}

std::string_view title(Billing billing) {
  switch (billing) {
    case Billing::unknown: return "Billing unknown";
    case Billing::subscription: return "Subscription";
    case Billing::separatelyBilled: return "Pay as you go";
  }
  return "Billing unknown";
}

std::optional<Billing> billingFromRawValue(std::string_view raw) {
  // A billing left out of kAllBillings could be written but not read back.
  for (Billing b : kAllBillings) {
    if (rawValue(b) == raw) return b;
  }
  return std::nullopt;
}

std::string_view rawValue(BillingEvidence evidence) {
  return evidence == BillingEvidence::unknown ? "unknown" : "userSetting";
}

std::optional<BillingEvidence> billingEvidenceFromRawValue(std::string_view raw) {
  if (raw == "unknown") return BillingEvidence::unknown;
  if (raw == "userSetting") return BillingEvidence::userSetting;
  return std::nullopt;
}

Billing BillingPreferences::billingFor(std::string_view receiptID, Provider provider) const {
  // An override of unknown also ends the search and hides the provider's default.
  if (auto it = overrides.find(receiptID); it != overrides.end()) return it->second;
  if (auto it = defaults.find(provider); it != defaults.end()) return it->second;
  return Billing::unknown;
}

}  // namespace tq
