// How the usage behind a receipt is paid for, where that knowledge came from,
// and the billing the user has declared per provider and per receipt.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/provider.h"

namespace tq {

enum class Billing { unknown, subscription, separatelyBilled };
inline constexpr std::array<Billing, 3> kAllBillings = {Billing::unknown, Billing::subscription,
                                                        Billing::separatelyBilled};
std::string_view rawValue(Billing billing);
std::string_view title(Billing billing);  // "Billing unknown", "Subscription", "Pay as you go"
std::optional<Billing> billingFromRawValue(std::string_view raw);

enum class BillingEvidence { unknown, userSetting };
std::string_view rawValue(BillingEvidence evidence);
std::optional<BillingEvidence> billingEvidenceFromRawValue(std::string_view raw);

struct BillingPreferences {
  std::map<Provider, Billing> defaults;
  std::map<std::string, Billing, std::less<>> overrides;  // by receipt id

  // The billing of one receipt: its override, else the provider default,
  // else unknown; evidence is userSetting exactly when that is not unknown.
  Billing billingFor(std::string_view receiptID, Provider provider) const;
  static BillingEvidence evidenceFor(Billing billing) {
    return billing == Billing::unknown ? BillingEvidence::unknown : BillingEvidence::userSetting;
  }

  bool operator==(const BillingPreferences&) const = default;
};

}  // namespace tq
