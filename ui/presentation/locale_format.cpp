#include "ui/presentation/locale_format.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/ucurr.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "ui/presentation/icu_support.h"

namespace tq::ui {

namespace {

using detail::formatDecimalText;
using detail::localeFor;
using detail::toUtf8;

constexpr double kMillisPerDay = 86400000.0;

// Midnight UTC of the day, counted on the proleptic Gregorian calendar like
// LocalDate itself.
UDate utcMidnight(LocalDate day) {
  using namespace std::chrono;
  const year_month_day ymd{year{day.year}, month{static_cast<unsigned>(day.month)},
                           std::chrono::day{static_cast<unsigned>(day.day)}};
  return static_cast<double>(sys_days{ymd}.time_since_epoch().count()) * kMillisPerDay;
}

// A formatter for `skeleton` in the locale's own calendar, set to UTC so that
// fields handed in as UTC come out unchanged. Building one loads a good deal
// of locale data and a row list asks for the same few again and again, so
// each thread keeps the ones it made (DateFormat::format is not safe to
// share between threads).
const icu::DateFormat* dateFormat(const icu::UnicodeString& skeleton, const std::string& localeName) {
  thread_local std::map<std::string, std::unique_ptr<icu::DateFormat>> cache;
  const icu::Locale locale = localeFor(localeName);
  std::string key = toUtf8(skeleton) + "|" + locale.getName();
  if (auto found = cache.find(key); found != cache.end()) return found->second.get();

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(
      icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), locale, status));
  if (U_FAILURE(status) || !calendar) return nullptr;
  // ICU's Gregorian calendar switches to Julian dates before 1582; the days
  // handed in are proleptic Gregorian throughout.
  if (auto* gregorian = dynamic_cast<icu::GregorianCalendar*>(calendar.get())) {
    gregorian->setGregorianChange(-1e17, status);
    status = U_ZERO_ERROR;
  }
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createInstanceForSkeleton(calendar.release(), skeleton, locale, status));
  if (U_FAILURE(status) || !format) return nullptr;
  return cache.emplace(std::move(key), std::move(format)).first->second.get();
}

std::string formatDate(const icu::UnicodeString& skeleton, UDate date, const std::string& locale) {
  const icu::DateFormat* format = dateFormat(skeleton, locale);
  if (!format) return {};
  icu::UnicodeString out;
  format->format(date, out);
  return toUtf8(out);
}

}  // namespace

std::string shortTime(LocalTime time, const std::string& locale) {
  // Any day serves: only the hour and minute fields are shown.
  const UDate date = utcMidnight(LocalDate{}) + (time.hour * 3600.0 + time.minute * 60.0) * 1000.0;
  std::string text = formatDate(u"jmm", date, locale);
  if (!text.empty()) return text;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", time.hour, time.minute);
  return buf;
}

std::string abbreviatedDate(LocalDate day, const std::string& locale) {
  std::string text = formatDate(u"yMMMd", utcMidnight(day), locale);
  return text.empty() ? day.toString() : text;
}

std::string currencyAmount(const Decimal& value, const std::string& currency, const std::string& locale) {
  const std::string number = value.toString();
  UErrorCode status = U_ZERO_ERROR;
  icu::CurrencyUnit unit(icu::StringPiece(currency.data(), static_cast<int32_t>(currency.size())), status);
  // Not a three-letter code: ICU would show its "unknown currency" sign, which
  // hides what the user entered.
  if (U_FAILURE(status)) return editableAmount(value, locale) + " " + currency;
  // The digits are what the user typed (or the provider billed), so a yen
  // amount keeps its decimals and a dollar amount may drop its cents.
  auto formatter = icu::number::NumberFormatter::withLocale(localeFor(locale))
                       .unit(unit)
                       .precision(icu::number::Precision::minMaxFraction(0, 6))
                       .roundingMode(UNUM_ROUND_HALFEVEN);
  return formatDecimalText(formatter, number, number + " " + currency);
}

std::string editableAmount(const Decimal& value, const std::string& locale) {
  const std::string number = value.toString();
  UErrorCode status = U_ZERO_ERROR;
  // The separator comes from the same symbols BillingAmount::parse reads, and
  // the digits are ASCII whatever the locale's numbering system, so the text
  // reads back as the same amount.
  icu::DecimalFormatSymbols symbols(localeFor(locale), status);
  if (U_FAILURE(status)) return number;
  static constexpr icu::DecimalFormatSymbols::ENumberFormatSymbol kDigits[] = {
      icu::DecimalFormatSymbols::kZeroDigitSymbol,  icu::DecimalFormatSymbols::kOneDigitSymbol,
      icu::DecimalFormatSymbols::kTwoDigitSymbol,   icu::DecimalFormatSymbols::kThreeDigitSymbol,
      icu::DecimalFormatSymbols::kFourDigitSymbol,  icu::DecimalFormatSymbols::kFiveDigitSymbol,
      icu::DecimalFormatSymbols::kSixDigitSymbol,   icu::DecimalFormatSymbols::kSevenDigitSymbol,
      icu::DecimalFormatSymbols::kEightDigitSymbol, icu::DecimalFormatSymbols::kNineDigitSymbol,
  };
  for (int i = 0; i < 10; ++i) symbols.setSymbol(kDigits[i], icu::UnicodeString(static_cast<char16_t>(u'0' + i)));
  auto formatter = icu::number::NumberFormatter::withLocale(localeFor(locale))
                       .symbols(symbols)
                       .grouping(UNUM_GROUPING_OFF)
                       .precision(icu::number::Precision::minMaxFraction(0, 6))
                       .roundingMode(UNUM_ROUND_HALFEVEN);
  return formatDecimalText(formatter, number, number);
}

std::string localeCurrency(const std::string& locale) {
  char16_t code[4] = {};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucurr_forLocale(localeFor(locale).getName(), code, 4, &status);
  if (U_FAILURE(status) || length != 3) return "USD";
  // Regions without money of their own (Antarctica) answer "no currency".
  std::string iso = toUtf8(icu::UnicodeString(code, 3));
  return iso == "XXX" ? "USD" : iso;
}

}  // namespace tq::ui
