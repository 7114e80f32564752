// BillingAmount: an amount of money the user says a provider really charged,
// with its ISO 4217 currency code. parse() is the only way to make one from
// typed text and returns none for anything unacceptable, without saying why.
// Plain C++ (no Qt), so every front end validates amounts the same way.
// A value type, safe to copy and share between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/support/decimal.h"

namespace tq {

struct BillingAmount {
  Decimal value;         // never negative when made by parse()
  std::string currency;  // upper case, such as "USD"

  // `amount` is typed with the decimal separator of `locale` (an ICU locale
  // name such as "de_DE"; "." when the locale has none): digits only, at most
  // 12 before the separator and 6 after it, no signs, grouping or exponents.
  // `currency` may carry surrounding white space and any letter case but must
  // be a code on ICU's full ISO 4217 list, historic ones included.
  static std::optional<BillingAmount> parse(std::string_view amount, std::string_view currency,
                                            const std::string& locale);

  friend bool operator==(const BillingAmount&, const BillingAmount&) = default;
};

}  // namespace tq
