// What the user recorded about real billing: per receipt, whether the prompt
// was covered by the plan or charged extra; per provider plan, a monthly cost.
// BillingRecords reads both maps from its QSettings once, at creation, and
// writes a map back whole after every change to it; it never throws, and
// data it cannot decode is treated as absent. Main thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QVariantMap>

#include "core/records/billing_amount.h"
#include "core/records/prompt_outcome.h"
#include "core/records/provider.h"
#include "core/support/result.h"

class QSettings;

namespace tq {

using MonthlyCosts = std::map<std::string, BillingAmount>;    // "codex:plus" -> amount
using PromptOutcomes = std::map<std::string, PromptOutcome, std::less<>>;  // receipt id -> outcome

// The stored documents: a JSON object of values, each amount written as
// {"value":<number with its exact digits>,"currency":"USD"} and each outcome
// as {"included":{}} or {"extra":{"_0":<amount>}}. Reading checks only the
// JSON types, so what was stored comes back exactly; members it does not know
// are ignored, but an outcome must have exactly one member ("Invalid number of
// keys found, expected one."), and one entry that does not read fails the map.
std::string encodeMonthlyCosts(const MonthlyCosts& monthly);
std::string encodePromptOutcomes(const PromptOutcomes& prompts);
Expected<MonthlyCosts> decodeMonthlyCosts(std::string_view json);
Expected<PromptOutcomes> decodePromptOutcomes(std::string_view json);

class BillingRecords : public QObject {
  Q_OBJECT
  // QML views see amounts as {"value": exact decimal text, "currency"} and
  // outcomes as {"kind": "included"|"extra"} plus the amount's members.
  Q_PROPERTY(QVariantMap monthly READ monthlyForViews NOTIFY monthlyChanged)
  Q_PROPERTY(QVariantMap prompts READ promptsForViews NOTIFY promptsChanged)

 public:
  using PromptOutcome = tq::PromptOutcome;

  static constexpr const char* kMonthlyKey = "billing.recordedMonthlyCosts";
  static constexpr const char* kPromptsKey = "billing.recordedPromptOutcomes";

  // Loads both maps from `defaults`, which must outlive this object. A key
  // that is missing, not a byte array or not decodable gives an empty map and
  // is left as it is in `defaults`.
  explicit BillingRecords(QSettings* defaults, QObject* parent = nullptr);

  const MonthlyCosts& monthly() const { return monthly_; }
  const PromptOutcomes& prompts() const { return prompts_; }

  // Stores `outcome` under `receiptID`, or removes that record when it is
  // absent, then replaces the stored prompt map with the whole current one
  // (also when nothing changed). Emits promptsChanged() once.
  void setPrompt(std::optional<PromptOutcome> outcome, const std::string& receiptID);

  // Replaces the whole monthly map and the stored one with it (also when
  // nothing changed). Until the first call, a stored map that did not decode
  // stays as it was. Emits monthlyChanged() once.
  void setMonthly(MonthlyCosts monthly);

  // The monthly map's key of a provider's plan: "codex:plus".
  static std::string monthlyKey(Provider provider, const std::string& subscription);

  QVariantMap monthlyForViews() const;
  QVariantMap promptsForViews() const;

 signals:
  void monthlyChanged();
  void promptsChanged();

 private:
  QSettings* defaults_;
  MonthlyCosts monthly_;
  PromptOutcomes prompts_;
};

}  // namespace tq
