/*
 * Builds one plan row from the latest plan facts and the recorded monthly cost. The heading
 * depends on whether a subscription is present; usage and credit balance follow for either kind of
 * row, but only once facts exist.
 */
#include "ui/presentation/plan_texts.h"

#include "ui/presentation/icu_support.h"
#include "ui/presentation/locale_format.h"

namespace tq::ui {

namespace {

constexpr const char* kDot = " \xC2\xB7 ";  // " · "

}  // namespace

std::string decimalNumber(const Decimal& value, const std::string& locale) {
  const std::string text = value.toString();
  // The platform's plain decimal style: grouped, at most three fraction
  // digits, rounded half to even.
  auto formatter = icu::number::NumberFormatter::withLocale(detail::localeFor(locale))
                       .precision(icu::number::Precision::maxFraction(3))
                       .roundingMode(UNUM_ROUND_HALFEVEN);
  // Ties go to the even digit, so 0.0625 reads "0.062" in en_US; if ICU fails, the ungrouped
  // decimal text is returned.
  return detail::formatDecimalText(formatter, text, text);
}

PlanRow planRow(Provider provider, const std::optional<PlanFacts>& facts,
                const std::optional<BillingAmount>& monthly, const std::string& locale) {
  PlanRow row;
  if (facts && facts->subscription) {
    row.title = facts->title;
    if (monthly) row.monthlyCost = currencyAmount(monthly->value, monthly->currency, locale) + " / mo" + kDot + "Recorded";
    row.monthlyAction = monthly ? "Edit monthly cost" : "Record monthly cost";
  } else {
    row.title = std::string(title(provider));
    row.status = facts ? facts->title : "Checking\xE2\x80\xA6";
  }
  // Everything below dereferences facts, so this return must stay ahead of it.
  if (!facts) return row;

  std::string usage;
  // Absent labels are skipped and the dot is added only after earlier text, so none followed by
  // "7d 80% left" gives no leading dot.
  for (const auto& label : facts->windowLabels) {
    if (!label) continue;
    if (!usage.empty()) usage += kDot;
    usage += *label;
  }
  if (!usage.empty()) row.usage = usage;
  if (facts->creditBalance) row.creditBalance = "Credit balance " + decimalNumber(*facts->creditBalance, locale);
  return row;
}

}  // namespace tq::ui
