#include "core/records/billing_amount.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/ucurr.h>
#include <unicode/uenum.h>
#include <unicode/unistr.h>

#include <set>
#include <vector>

#include "core/support/text.h"

namespace tq {

namespace {

constexpr size_t kMaxIntegerDigits = 12;
constexpr size_t kMaxFractionDigits = 6;

// ICU's list of every ISO 4217 code it knows, historic and non-tender ones
// included: a user may be billed in a currency their region does not use.
const std::set<std::string, std::less<>>& isoCurrencyCodes() {
  static const std::set<std::string, std::less<>> codes = [] {
    std::set<std::string, std::less<>> out;
    UErrorCode status = U_ZERO_ERROR;
    UEnumeration* all = ucurr_openISOCurrencies(UCURR_ALL, &status);
    if (U_FAILURE(status)) return out;
    int32_t length = 0;
    while (const char* code = uenum_next(all, &length, &status)) {
      if (U_FAILURE(status)) break;
      out.emplace(code, static_cast<size_t>(length));
    }
    uenum_close(all);
    return out;
  }();
  return codes;
}

std::string uppercase(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// createCanonical also accepts the POSIX forms a desktop hands over
// ("de_DE.UTF-8") and BCP 47 tags ("de-DE").
std::string decimalSeparator(const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(icu::Locale::createCanonical(locale.c_str()), status);
  if (U_FAILURE(status)) return ".";
  std::string separator;
  symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol).toUTF8String(separator);
  return separator.empty() ? "." : separator;
}

std::vector<std::string_view> split(std::string_view s, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const size_t at = s.find(separator);
    if (at == std::string_view::npos) break;
    pieces.push_back(s.substr(0, at));
    s.remove_prefix(at + separator.size());
  }
  pieces.push_back(s);
  return pieces;
}

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<BillingAmount> BillingAmount::parse(std::string_view amount, std::string_view currency,
                                                  const std::string& locale) {
  std::string code = uppercase(text::trimWhitespace(currency));
  if (!isoCurrencyCodes().contains(code)) return std::nullopt;

  const std::vector<std::string_view> pieces = split(text::trimWhitespace(amount), decimalSeparator(locale));
  if (pieces.size() > 2) return std::nullopt;
  // Byte lengths: a piece with any non-ASCII character is refused below anyway.
  if (pieces[0].size() > kMaxIntegerDigits) return std::nullopt;
  if (pieces.size() == 2 && pieces[1].size() > kMaxFractionDigits) return std::nullopt;
  for (std::string_view piece : pieces) {
    if (!isDigits(piece)) return std::nullopt;
  }

  // Typed leading zeros ("0012") are fine, but JSON number text has none.
  std::string_view integer = pieces[0];
  while (integer.size() > 1 && integer[0] == '0') integer.remove_prefix(1);
  std::string number(integer);
  if (pieces.size() == 2) {
    number += '.';
    number += pieces[1];
  }
  std::optional<Decimal> value = Decimal::parse(number);
  if (!value) return std::nullopt;
  return BillingAmount{*value, std::move(code)};
}

}  // namespace tq
