// BillingAmount::parse against ICU's real locale data and currency list.
#include "core/records/billing_amount.h"

#include <gtest/gtest.h>

#include <string>

namespace tq {
namespace {

struct AmountCase {
  const char* amount;
  const char* currency;
  const char* locale;
  const char* expected;  // decimal text, or nullptr when refused
  const char* expectedCurrency = "USD";
};

TEST(BillingAmount, ParsesTypedTextInTheLocalesSeparator) {
  const AmountCase cases[] = {
      // Comma as the separator.
      {"12,50", "USD", "de_DE", "12.5"},
      {"12.50", "USD", "de_DE", nullptr},
      {"1.234,5", "USD", "de_DE", nullptr},
      {"12,5,0", "USD", "de_DE", nullptr},
      {"12,50", "USD", "de_DE.UTF-8", "12.5"},  // the form LANG carries
      // Full stop as the separator.
      {"12.5", "USD", "en_US", "12.5"},
      {"0012", "USD", "en_US", "12"},
      {"0", "USD", "en_US", "0"},
      {"00.000", "USD", "en_US", "0"},
      {" \t7.25\n", "USD", "en_US", "7.25"},
      {"12.", "USD", "en_US", nullptr},
      {".5", "USD", "en_US", nullptr},
      {"1,000", "USD", "en_US", nullptr},
      {"1 000", "USD", "en_US", nullptr},
      {"-1", "USD", "en_US", nullptr},
      {"+1", "USD", "en_US", nullptr},
      {"1e3", "USD", "en_US", nullptr},
      {"", "USD", "en_US", nullptr},
      {"\xd9\xa1\xd9\xa2", "USD", "en_US", nullptr},  // Arabic-Indic digits
      {"12,50", "USD", "", nullptr},                // no locale: full stop
      // Limits: 12 integer digits, 6 decimals.
      {"999999999999", "USD", "en_US", "999999999999"},
      {"1234567890123", "USD", "en_US", nullptr},
      {"0000000000001", "USD", "en_US", nullptr},  // 13 characters, whatever their value
      {"1.123456", "USD", "en_US", "1.123456"},
      {"1.1234567", "USD", "en_US", nullptr},
      {"999999999999.999999", "USD", "en_US", "999999999999.999999"},
      {"999999999999,999999", "USD", "de_DE", "999999999999.999999"},
      // Currency codes.
      {"1", " usd \n", "en_US", "1"},
      {"1", "eur", "de_DE", "1", "EUR"},
      {"1", "jpy", "en_US", "1", "JPY"},  // not the locale's own currency
      {"1", "US", "en_US", nullptr},
      {"1", "XYZ", "en_US", nullptr},
      {"1", "USDX", "en_US", nullptr},
      {"1", "", "en_US", nullptr},
  };
  for (const AmountCase& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.amount + "\" \"" + c.currency + "\" in " + c.locale);
    auto parsed = BillingAmount::parse(c.amount, c.currency, c.locale);
    if (!c.expected) {
      EXPECT_FALSE(parsed.has_value()) << parsed->value.toString();
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->value.toString(), c.expected);
    EXPECT_EQ(parsed->currency, c.expectedCurrency);
  }
}

}  // namespace
}  // namespace tq
