/*
 * Turns decimals and counts into localized text through ICU number formatters. Each public
 * function keeps its own per-thread cache of formatters, then formats and converts the result to
 * UTF-8. The caches must stay separate because their key is the locale alone: a shared one could
 * hand dollars() the formatter of number2(). When formatting fails, the plain digits are returned
 * instead.
 */
#include "core/support/money_format.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <map>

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

// Building a formatter costs far more than formatting with one, and a table
// formats thousands of figures: each thread keeps the formatters it built,
// by the locale's resolved name, so a change of the default locale is seen.
using Formatters = std::map<std::string, icu::number::LocalizedNumberFormatter>;

// The returned reference survives later insertions, since std::map never moves its nodes.
template <class Make>
const icu::number::LocalizedNumberFormatter& formatterFor(Formatters& cache, const std::string& locale, Make make) {
  const icu::Locale resolved = localeFor(locale);
  auto it = cache.find(resolved.getName());
  if (it == cache.end()) it = cache.emplace(resolved.getName(), make(resolved)).first;
  return it->second;
}

}  // namespace

std::string dollars(const Decimal& amount, const std::string& locale) {
  static const Decimal kSmallest = *Decimal::parse("0.0001");
  // Without this case 0.00004 would round to zero and show as a zero amount. Zero, negative
  // amounts and exactly 0.0001 go on to the formatter.
  if (amount > Decimal(0) && amount < kSmallest) return "<$0.0001";
  thread_local Formatters cache;
  const auto& formatter = formatterFor(cache, locale, [](const icu::Locale& l) {
    UErrorCode status = U_ZERO_ERROR;
    icu::CurrencyUnit usd(u"USD", status);
    // 1.5 is padded to 1.50, and the tie 0.00125 goes to the even 0.0012.
    return icu::number::NumberFormatter::withLocale(l)
        .unit(usd)
        .precision(icu::number::Precision::minMaxFraction(2, 4))
        .roundingMode(UNUM_ROUND_HALFEVEN);
  });
  return formatDecimalText(formatter, amount.toString());
}

std::string count(int64_t value, const std::string& locale) {
  thread_local Formatters cache;
  const auto& formatter = formatterFor(cache, locale, [](const icu::Locale& l) {
    return icu::number::NumberFormatter::withLocale(l).precision(icu::number::Precision::integer());
  });
  UErrorCode status = U_ZERO_ERROR;
  // One check covers both calls, as ICU functions do nothing once status holds a failure.
  icu::UnicodeString s = formatter.formatInt(value, status).toString(status);
  if (U_FAILURE(status)) return std::to_string(value);
  return toUtf8(s);
}

std::string number2(const Decimal& value, const std::string& locale) {
  thread_local Formatters cache;
  const auto& formatter = formatterFor(cache, locale, [](const icu::Locale& l) {
    // Whole numbers show no fraction; the tie 0.125 becomes 0.12 and 0.375 becomes 0.38.
    return icu::number::NumberFormatter::withLocale(l)
        .precision(icu::number::Precision::minMaxFraction(0, 2))
        .roundingMode(UNUM_ROUND_HALFEVEN);
  });
  return formatDecimalText(formatter, value.toString());
}

}  // namespace tq::format
