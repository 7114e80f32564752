// Decimal: an exact base-10 number for money and rates. Value is
// (negative ? -1 : 1) * mantissa * 10^exponent with a mantissa of at most 38
// decimal digits. Sums, differences and products are exact while the result
// fits in 38 significant digits; beyond that they are rounded to nearest,
// halves away from zero. No binary floating point is used anywhere.
// Exponents stay within +/-100000, the range parse() accepts, so every value
// reads back from its own text; a result too small for that rounds toward
// zero, one too large saturates at the largest magnitude.
// Plain value type, safe to copy and share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tq {

class Decimal {
 public:
  static constexpr int kMaxDigits = 38;

  Decimal() = default;  // zero
  Decimal(int64_t value);  // exact; implicit so token counts convert naturally

  // Reads the text of a JSON number ("-12.50", "7.5e-3", "1E+2") exactly.
  // Returns none for anything that is not a JSON number, and for exponents
  // that leave the supported range. More than 38 significant digits are
  // rounded as arithmetic would round them.
  static std::optional<Decimal> parse(std::string_view text);

  Decimal operator+(const Decimal& other) const;
  Decimal operator-(const Decimal& other) const;
  Decimal operator*(const Decimal& other) const;
  Decimal operator-() const;
  Decimal& operator+=(const Decimal& other) { return *this = *this + other; }

  // Exact division by 10^places (only moves the decimal point).
  Decimal dividedByPowerOfTen(int places) const;

  // Rounds to `places` digits after the decimal point, halves away from zero.
  Decimal rounded(int places) const;

  // Comparison by value: 1.50 == 1.5, -0 == 0.
  friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }
  friend bool operator<(const Decimal& a, const Decimal& b) { return compare(a, b) < 0; }
  friend bool operator>(const Decimal& a, const Decimal& b) { return compare(a, b) > 0; }
  friend bool operator<=(const Decimal& a, const Decimal& b) { return compare(a, b) <= 0; }
  friend bool operator>=(const Decimal& a, const Decimal& b) { return compare(a, b) >= 0; }
  static int compare(const Decimal& a, const Decimal& b);

  bool isZero() const { return mantissa_ == 0; }
  bool isNegative() const { return negative_ && mantissa_ != 0; }

  // The exact value as a JSON number text, without trailing fractional zeros:
  // "0.075", "-12.5", "100", "0". Very large or small exponents use the
  // exponent form ("1E+400") so the text stays short.
  std::string toString() const;

  // The representation itself, for compact binary copies that must read
  // back identical (not just equal in value).
  struct Parts {
    uint64_t mantissaLow = 0;
    uint64_t mantissaHigh = 0;
    int32_t exponent = 0;
    bool negative = false;
  };
  Parts parts() const;
  // None for parts no Decimal has (a mantissa of more than 38 digits or an
  // exponent out of range).
  static std::optional<Decimal> fromParts(const Parts& parts);

 private:
  unsigned __int128 mantissa_ = 0;  // < 10^38
  int32_t exponent_ = 0;
  bool negative_ = false;

  friend class DecimalArithmetic;
};

}  // namespace tq
