#include "core/support/money_format.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

namespace tq::format {

namespace {

icu::Locale localeFor(const std::string& name) {
  return name.empty() ? icu::Locale::getDefault() : icu::Locale(name.c_str());
}

std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string formatDecimalText(const icu::number::LocalizedNumberFormatter& formatter, const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::number::FormattedNumber formatted = formatter.formatDecimal(icu::StringPiece(text.data(), text.size()), status);
  if (U_FAILURE(status)) return text;
  icu::UnicodeString s = formatted.toString(status);
  if (U_FAILURE(status)) return text;
  return toUtf8(s);
}

}  // namespace

std::string dollars(const Decimal& amount, const std::string& locale) {
  static const Decimal kSmallest = *Decimal::parse("0.0001");
  if (amount > Decimal(0) && amount < kSmallest) return "<$0.0001";
  UErrorCode status = U_ZERO_ERROR;
  icu::CurrencyUnit usd(u"USD", status);
  auto formatter = icu::number::NumberFormatter::withLocale(localeFor(locale))
                       .unit(usd)
                       .precision(icu::number::Precision::minMaxFraction(2, 4))
                       .roundingMode(UNUM_ROUND_HALFEVEN);
  return formatDecimalText(formatter, amount.toString());
}

std::string count(int64_t value, const std::string& locale) {
  auto formatter = icu::number::NumberFormatter::withLocale(localeFor(locale))
                       .precision(icu::number::Precision::integer());
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString s = formatter.formatInt(value, status).toString(status);
  if (U_FAILURE(status)) return std::to_string(value);
  return toUtf8(s);
}

std::string number2(const Decimal& value, const std::string& locale) {
  auto formatter = icu::number::NumberFormatter::withLocale(localeFor(locale))
                       .precision(icu::number::Precision::minMaxFraction(0, 2))
                       .roundingMode(UNUM_ROUND_HALFEVEN);
  return formatDecimalText(formatter, value.toString());
}

}  // namespace tq::format
