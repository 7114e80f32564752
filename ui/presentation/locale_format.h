// Dates, times and amounts in other currencies, in a locale's conventions
// (ICU). Every function takes an ICU locale name ("en_US", "de_DE"); an empty
// name means the process default, which is the user's system locale. Local
// dates and times come in already resolved in the user's time zone, so these
// functions never look at a zone. Safe on any thread.
#pragma once

#include <string>

#include "core/support/calendar.h"
#include "core/support/decimal.h"

namespace tq::ui {

// Hours and minutes in the locale's short form: "3:42 PM" in en_US (with
// ICU's narrow no-break space), "15:42" in de_DE.
std::string shortTime(LocalTime time, const std::string& locale = "");

// Month abbreviated, day and year, no time: "Jun 3, 2025" in en_US.
std::string abbreviatedDate(LocalDate day, const std::string& locale = "");

// `value` as an amount of the ISO 4217 `currency`, with 0 to 6 fraction
// digits: 2 USD gives "$2", 0.5 EUR gives "€0.5" in en_US, "0,5 €" in de_DE.
std::string currencyAmount(const Decimal& value, const std::string& currency,
                           const std::string& locale = "");

// A plain number with 0 to 6 fraction digits and no grouping, with the
// locale's decimal separator: what a user types back into an amount field.
std::string editableAmount(const Decimal& value, const std::string& locale = "");

// The currency code of the locale's region ("EUR" for de_DE); "USD" when the
// locale names no region with a currency.
std::string localeCurrency(const std::string& locale = "");

}  // namespace tq::ui
