#include "ui/presentation/locale_format.h"

#include <gtest/gtest.h>
#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>
#include <string>

namespace tq::ui {
namespace {

Decimal dec(const char* text) { return *Decimal::parse(text); }

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// ICU's own short time for the wall-clock reading, by another route than the
// one under test, so the expectation follows ICU's data (such as the narrow
// no-break space before "PM") rather than a retyped guess.
std::string icuShortTime(int hour, int minute, const char* locale) {
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  format->setTimeZone(*icu::TimeZone::getGMT());
  icu::UnicodeString out;
  format->format((hour * 3600.0 + minute * 60.0) * 1000.0, out);
  return utf8(out);
}

// Swaps ICU's process defaults for one test and puts them back afterwards.
class ProcessDefaults {
 public:
  ProcessDefaults(const char* locale, const char* zone) : locale_(icu::Locale::getDefault()) {
    previousZone_.reset(icu::TimeZone::createDefault());
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(locale), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
  }
  ~ProcessDefaults() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(locale_, status);
    icu::TimeZone::adoptDefault(previousZone_.release());
  }

 private:
  icu::Locale locale_;
  std::unique_ptr<icu::TimeZone> previousZone_;
};

TEST(LocaleFormat, ShortTimeFollowsTheLocale) {
  struct Case {
    LocalTime time;
    const char* locale;
  };
  const Case cases[] = {
      {{15, 42, 59}, "en_US"}, {{0, 5, 0}, "en_US"}, {{12, 0, 0}, "en_US"},
      {{15, 42, 59}, "de_DE"}, {{0, 5, 0}, "de_DE"}, {{23, 59, 0}, "ja_JP"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shortTime(c.time, c.locale), icuShortTime(c.time.hour, c.time.minute, c.locale))
        << c.locale << " " << c.time.hour << ":" << c.time.minute;
  }
  EXPECT_EQ(shortTime({15, 42, 0}, "en_US"), "3:42\u202FPM");
  EXPECT_EQ(shortTime({15, 42, 0}, "de_DE"), "15:42");
  EXPECT_EQ(shortTime({0, 5, 0}, "de_DE"), "00:05");
  // A 24-hour preference in the locale name wins over the region's habit.
  EXPECT_EQ(shortTime({15, 42, 0}, "en-US-u-hc-h23"), "15:42");
}

TEST(LocaleFormat, AbbreviatedDate) {
  struct Case {
    LocalDate day;
    const char* locale;
    const char* expected;
  };
  const Case cases[] = {
      {{2025, 6, 3}, "en_US", "Jun 3, 2025"},
      {{2024, 12, 31}, "en_US", "Dec 31, 2024"},
      {{2024, 2, 29}, "en_US", "Feb 29, 2024"},
      {{2025, 6, 3}, "de_DE", "3. Juni 2025"},
      {{2025, 1, 1}, "de_DE.UTF-8", "1. Jan. 2025"},
      // Days are proleptic Gregorian; ICU's Julian dates before 1582 would
      // show February 19.
      {{1500, 3, 1}, "en_US", "Mar 1, 1500"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(abbreviatedDate(c.day, c.locale), c.expected) << c.day.toString() << " " << c.locale;
  }
}

TEST(LocaleFormat, FieldsAreShownAsGivenWhateverTheProcessZone) {
  // Far from UTC on both sides: any conversion through the default zone
  // would move the hour and, near midnight, the day. Locales no other test
  // uses, so nothing made before the zone changed is reused.
  struct Case {
    const char* zone;
    const char* timeLocale;
    const char* dateLocale;
  };
  for (const Case& c : {Case{"Pacific/Kiritimati", "de_AT", "en_GB"}, Case{"Pacific/Pago_Pago", "de_LU", "en_IE"}}) {
    ProcessDefaults defaults("en_US", c.zone);
    EXPECT_EQ(shortTime({23, 30, 0}, c.timeLocale), "23:30") << c.zone;
    EXPECT_EQ(shortTime({0, 15, 0}, c.timeLocale), "00:15") << c.zone;
    EXPECT_EQ(abbreviatedDate({2025, 1, 1}, c.dateLocale), "1 Jan 2025") << c.zone;
    EXPECT_EQ(abbreviatedDate({2024, 12, 31}, c.dateLocale), "31 Dec 2024") << c.zone;
  }
}

TEST(LocaleFormat, EmptyLocaleNameMeansTheProcessDefault) {
  ProcessDefaults defaults("de_DE", "UTC");
  EXPECT_EQ(shortTime({15, 42, 0}), "15:42");
  EXPECT_EQ(abbreviatedDate({2025, 6, 3}), "3. Juni 2025");
  EXPECT_EQ(currencyAmount(dec("0.5"), "EUR"), "0,5\u00A0€");
  EXPECT_EQ(editableAmount(dec("12.5")), "12,5");
  EXPECT_EQ(localeCurrency(), "EUR");
}

TEST(LocaleFormat, CurrencyAmountKeepsTheDigitsItIsGiven) {
  struct Case {
    const char* value;
    const char* currency;
    const char* locale;
    const char* expected;
  };
  const Case cases[] = {
      {"0.5", "EUR", "en_US", "€0.5"},
      {"0.5", "EUR", "de_DE", "0,5\u00A0€"},
      {"2", "USD", "en_US", "$2"},
      {"2.00", "USD", "en_US", "$2"},
      {"1234.5", "USD", "en_US", "$1,234.5"},
      {"1234.5", "USD", "de_DE", "1.234,5\u00A0$"},
      {"0.123456", "USD", "en_US", "$0.123456"},
      // Fraction digits are not cut to the currency's usual count.
      {"1000.25", "JPY", "en_US", "¥1,000.25"},
      {"0", "GBP", "en_US", "£0"},
      // Not a currency code ICU can carry: the amount and the code as typed.
      {"12.5", "EURO", "en_US", "12.5 EURO"},
      {"12.5", "EURO", "de_DE", "12,5 EURO"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(currencyAmount(dec(c.value), c.currency, c.locale), c.expected)
        << c.value << " " << c.currency << " " << c.locale;
  }
}

TEST(LocaleFormat, EditableAmountIsPlainAndReadsBack) {
  struct Case {
    const char* value;
    const char* locale;
    const char* expected;
  };
  const Case cases[] = {
      {"12.5", "de_DE", "12,5"},
      {"12.5", "en_US", "12.5"},
      {"1234567.125", "en_US", "1234567.125"},
      {"1234567.125", "de_DE", "1234567,125"},
      {"2", "en_US", "2"},
      {"2.000", "de_DE", "2"},
      {"0.000001", "en_US", "0.000001"},
      {"0", "en_US", "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editableAmount(dec(c.value), c.locale), c.expected) << c.value << " " << c.locale;
  }

  // A locale with its own digits still gives ASCII digits, around the
  // separator an amount field of that locale accepts.
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(icu::Locale("ar_EG"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  const std::string separator = utf8(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
  EXPECT_EQ(editableAmount(dec("12345.5"), "ar_EG"), "12345" + separator + "5");
}

TEST(LocaleFormat, LocaleCurrencyComesFromTheRegion) {
  struct Case {
    const char* locale;
    const char* expected;
  };
  const Case cases[] = {
      {"de_DE", "EUR"}, {"en_US", "USD"},   {"ja_JP", "JPY"}, {"fr_CH", "CHF"},
      {"en_GB", "GBP"}, {"de_DE.UTF-8", "EUR"},
      // No region, a region made of many, or one without money of its own.
      {"de", "USD"},    {"en_001", "USD"},  {"und_AQ", "USD"},
  };
  for (const Case& c : cases) EXPECT_EQ(localeCurrency(c.locale), c.expected) << c.locale;
}

}  // namespace
}  // namespace tq::ui
