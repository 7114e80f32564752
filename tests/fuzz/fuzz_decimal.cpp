// Decimal text from arbitrary bytes, checked against a plain digit-string
// reading of the same text: a JSON number is accepted whenever its
// exponent is well inside the supported range, its value is the text's
// exact value rounded to 38 significant digits (halves away from zero),
// strtod reads the same double from the Decimal's own text as from the
// original whenever the Decimal is exact, and text -> Decimal -> text ->
// Decimal gives the same value and the same text. A number inside a JSON
// document reads as the same Decimal.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/support/decimal.h"
#include "core/support/json_read.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A number as its significant digits (no leading or trailing zeros; empty
// for zero) and the power of ten of the last one.
struct Exact {
  bool negative = false;
  std::string digits;
  int64_t exponent = 0;
  bool operator==(const Exact&) const = default;
};

// The JSON number grammar, read by hand: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
// The exponent's text is capped far beyond any range that matters.
std::optional<Exact> readExact(std::string_view text, int64_t* exponentText = nullptr) {
  size_t i = 0;
  Exact out;
  if (i < text.size() && text[i] == '-') out.negative = true, ++i;
  std::string whole, fraction;
  if (i < text.size() && text[i] == '0') {
    whole = "0";
    ++i;
  } else if (i < text.size() && text[i] >= '1' && text[i] <= '9') {
    while (i < text.size() && isDigit(text[i])) whole += text[i++];
  } else {
    return std::nullopt;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) fraction += text[i++];
    if (fraction.empty()) return std::nullopt;
  }
  int64_t power = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size() || !isDigit(text[i])) return std::nullopt;
    for (; i < text.size() && isDigit(text[i]); ++i) power = std::min<int64_t>(power * 10 + (text[i] - '0'), 1e15);
    if (negative) power = -power;
  }
  if (i != text.size()) return std::nullopt;
  if (exponentText) *exponentText = power;
  out.digits = whole + fraction;
  out.exponent = power - static_cast<int64_t>(fraction.size());
  const size_t first = out.digits.find_first_not_of('0');
  out.digits.erase(0, first == std::string::npos ? out.digits.size() : first);
  while (!out.digits.empty() && out.digits.back() == '0') {
    out.digits.pop_back();
    ++out.exponent;
  }
  if (out.digits.empty()) out = Exact{};
  return out;
}

// `e` rounded to 38 significant digits, halves away from zero.
Exact rounded(Exact e) {
  if (e.digits.size() <= 38) return e;
  const bool up = e.digits[38] >= '5';
  e.exponent += static_cast<int64_t>(e.digits.size()) - 38;
  e.digits.resize(38);
  if (up) {
    size_t k = 38;
    while (k > 0 && e.digits[k - 1] == '9') e.digits[--k] = '0';
    if (k == 0) e.digits.insert(e.digits.begin(), '1');
    else ++e.digits[k - 1];
  }
  while (e.digits.back() == '0') {
    e.digits.pop_back();
    ++e.exponent;
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<tq::Decimal> parsed = tq::Decimal::parse(text);
  int64_t exponentText = 0;
  const std::optional<Exact> exact = readExact(text, &exponentText);

  check(!parsed || exact);  // only JSON numbers read
  if (exact && exponentText > -90000 && exponentText < 90000) {
    const int64_t top = exact->exponent + static_cast<int64_t>(exact->digits.size());
    if (exact->digits.empty() || (top > -90000 && top < 90000)) check(parsed.has_value());
  }
  if (!parsed) return 0;
  const tq::Decimal d = *parsed;

  // The value is the text's, rounded as arithmetic rounds.
  const std::string shown = d.toString();
  const std::optional<Exact> value = readExact(shown);
  check(value.has_value());
  Exact expected = rounded(*exact);
  if (expected.digits.empty()) expected.negative = false;
  check(*value == expected);
  check(d.isZero() == expected.digits.empty() && d.isNegative() == expected.negative);

  // Its own text reads back to the same value and prints the same.
  const std::optional<tq::Decimal> again = tq::Decimal::parse(shown);
  check(again && *again == d && again->toString() == shown);
  check(tq::Decimal::fromParts(d.parts()).has_value());

  // An exact Decimal and the text it came from are one real number, so
  // strtod's correctly rounded reading of each is one double.
  if (exact->digits.size() <= 38) {
    check(std::strtod(text.c_str(), nullptr) == std::strtod(shown.c_str(), nullptr));
  }

  // Arithmetic with neutral elements keeps the value.
  check(d + tq::Decimal() == d && d - d == tq::Decimal() && d * tq::Decimal(1) == d && -(-d) == d);

  // A number where the price tables and ledgers have them reads the same.
  if (text.find_first_of(",:[]{}\" \t\r\n") == std::string::npos) {
    const std::string document = "{\"v\":" + text + "}";
    auto read = tq::json::decodeDocument<tq::Decimal>(document, [](tq::json::Value root, tq::Decimal& out,
                                                                   std::string& err) {
      return tq::json::forEachMember(root, err, [&](std::string_view, tq::json::Value v) {
        return tq::json::readDecimal(v, out, err);
      });
    });
    check(read.ok() && *read == d);
  }
  return 0;
}
