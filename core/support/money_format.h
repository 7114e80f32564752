// The texts for money and counts shown to people, in a locale's conventions
// (ICU). Amounts come in as exact decimals and are formatted from their
// decimal text, so no binary rounding ever shows. Safe on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/support/decimal.h"

namespace tq::format {

// US dollars: "<$0.0001" for amounts above 0 and below 0.0001; otherwise the
// locale's currency form with 2 to 4 fraction digits, half-even to 4 digits.
// An empty locale means the process default.
std::string dollars(const Decimal& amount, const std::string& locale = "");

// A count with the locale's grouping separators ("1,234,567").
std::string count(int64_t value, const std::string& locale = "");

// A plain number with 0 to 2 fraction digits, half-even, with grouping.
std::string number2(const Decimal& value, const std::string& locale = "");

}  // namespace tq::format
