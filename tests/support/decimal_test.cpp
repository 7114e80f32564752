/*
 * The tests check Decimal, a number of up to 38 significant digits with a decimal exponent, in two
 * ways. A model on plain digit strings computes sums and products exactly, rounds once at the end,
 * and is compared with Decimal over many generated operands. Tables of hand-picked cases then
 * cover parsing, printing, rounding, exponent limits, raw parts and ordering. Expected values are
 * mostly written as text and read through D(), so arithmetic checks also lean on the parser, which
 * has tests of its own. Results are often compared both by value and by printed text, since
 * equality alone ignores how a number is represented.
 */
#include "core/support/decimal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tq {
namespace {

// Text that does not parse records a failure and yields zero, so the test goes on without reading
// an empty optional.
Decimal D(const char* text) {
  const std::optional<Decimal> parsed = Decimal::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Decimal());
}

// This is 10^38 - 1, the largest integer that fits in 38 digits. Adding half a unit to it forces a
// carry into a 39th digit.
const std::string k38Nines(38, '9');

// ---------------------------------------------------------------------------
// A slow, obviously correct model: exact decimal digit strings, rounded to 38
// significant digits only at the end. Results of Decimal are checked against
// it for operands whose sizes and exponent gaps cover the boundaries between
// the fast and the wide arithmetic.

struct Exact {
  // The sign is kept apart from the digits, so the string helpers work on magnitudes only.
  bool negative = false;
  std::string digits;  // most significant first, no leading zeros; empty is zero
  // The exponent applies to the last digit: digits "125" with exponent -2 stand for 1.25.
  int64_t exponent = 0;
};

// A string of nothing but zeros becomes empty, which is how the model writes zero.
std::string stripLeadingZeros(std::string s) {
  const size_t first = s.find_first_not_of('0');
  return first == std::string::npos ? std::string() : s.substr(first);
}

// Without leading zeros the longer string is the larger number, and for equal lengths text order
// is numeric order.
int compareMagnitudeStrings(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

std::string addStrings(const std::string& a, const std::string& b) {
  std::string out;
  int carry = 0;
  // The carry keeps the loop going past both strings, so 99 + 1 still gets its third digit.
  for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int sum = carry;
    if (i < a.size()) sum += a[a.size() - 1 - i] - '0';
    if (i < b.size()) sum += b[b.size() - 1 - i] - '0';
    out += static_cast<char>('0' + sum % 10);
    carry = sum / 10;
  }
  // Digits were appended from the lowest place upwards, so they are turned round before use.
  std::reverse(out.begin(), out.end());
  return stripLeadingZeros(out);
}

// a >= b
std::string subtractStrings(const std::string& a, const std::string& b) {
  std::string out;
  int borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // For 100 - 1 the last place gives -1, written as 9 with a borrow; the next place does the
    // same, and the first gives 0. Reversed, that is "099", which is stripped to "99".
    int difference = (a[a.size() - 1 - i] - '0') - borrow;
    if (i < b.size()) difference -= b[b.size() - 1 - i] - '0';
    borrow = difference < 0;
    out += static_cast<char>('0' + (difference + 10) % 10);
  }
  std::reverse(out.begin(), out.end());
  return stripLeadingZeros(out);
}

// Both operands are brought to the smaller exponent by appending zeros, which changes no value:
// 5E2 + 3E0 becomes "500" + "3". The strings may grow far beyond 38 digits, because nothing is
// rounded here.
Exact exactSum(Exact a, Exact b) {
  const int64_t exponent = std::min(a.exponent, b.exponent);
  a.digits += std::string(static_cast<size_t>(a.exponent - exponent), '0');
  b.digits += std::string(static_cast<size_t>(b.exponent - exponent), '0');
  Exact out;
  out.exponent = exponent;
  if (a.negative == b.negative) {
    out.digits = addStrings(a.digits, b.digits);
    out.negative = a.negative;
  } else if (compareMagnitudeStrings(a.digits, b.digits) >= 0) {
    // The larger magnitude goes first, as subtractStrings requires, and lends its sign. Equal
    // magnitudes leave no digits, and roundedText prints that as "0" without a sign.
    out.digits = subtractStrings(a.digits, b.digits);
    out.negative = a.negative;
  } else {
    out.digits = subtractStrings(b.digits, a.digits);
    out.negative = b.negative;
  }
  return out;
}

Exact exactProduct(const Exact& a, const Exact& b) {
  // A product has at most as many digits as both factors together; the first cell is left free for
  // the last carry.
  std::vector<int> cells(a.digits.size() + b.digits.size(), 0);
  for (size_t i = 0; i < a.digits.size(); ++i) {
    for (size_t j = 0; j < b.digits.size(); ++j) {
      // Cells collect whole column sums before any carrying. With 38 digits per factor a column
      // stays at or below 38 * 81 = 3078, well within an int.
      cells[i + j + 1] += (a.digits[i] - '0') * (b.digits[j] - '0');
    }
  }
  // Carries run from the lowest place to the highest. For 12 * 34 the cells 0, 3, 10, 8 become 0,
  // 4, 0, 8, which is 408 once the leading zero is stripped.
  for (size_t k = cells.size() - 1; k > 0; --k) {
    cells[k - 1] += cells[k] / 10;
    cells[k] %= 10;
  }
  std::string digits;
  for (int cell : cells) digits += static_cast<char>('0' + cell);
  return {a.negative != b.negative, stripLeadingZeros(digits), a.exponent + b.exponent};
}

// The exact value rounded to 38 significant digits, halves away from zero,
// as "[-]digitsEexponent" text.
std::string roundedText(Exact value) {
  if (value.digits.empty()) return "0";
  if (value.digits.size() > 38) {
    // The first dropped digit alone decides, since any tail starting with 5 is at least half a
    // unit. The sign is not involved, so halves move away from zero on both sides.
    const bool up = value.digits[38] >= '5';
    // Each dropped digit makes the remaining ones worth ten times more, which the exponent takes
    // up.
    value.exponent += static_cast<int64_t>(value.digits.size() - 38);
    value.digits.resize(38);
    // 38 nines plus one gives 39 digits, a 1 followed by 38 zeros. The value is still right, and
    // D() can read it without loss.
    if (up) value.digits = addStrings(value.digits, "1");
  }
  return (value.negative ? "-" : "") + value.digits + "E" + std::to_string(value.exponent);
}

// The operand goes through the parser as text. It has at most 38 digits, so it arrives unrounded
// and both sides start from the same number.
Decimal decimalFromExact(const Exact& e) {
  return D(((e.negative ? "-" : "") + (e.digits.empty() ? "0" : e.digits) + "E" + std::to_string(e.exponent)).c_str());
}

// Digit strings that sit on rounding and carry boundaries more often than
// uniformly random ones would.
std::string randomDigits(std::mt19937_64& rng) {
  const size_t length = std::uniform_int_distribution<size_t>(1, 38)(rng);
  std::string s;
  // Nines provoke carries, a 1 with zeros sits on a power of ten, and 5000... and 4999... lie at
  // and just under a half. The two remaining draws, a third of the cases, use random digits.
  switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
    case 0:
      s = std::string(length, '9');
      break;
    case 1:
      s = "1" + std::string(length - 1, '0');
      break;
    case 2:
      s = "5" + std::string(length - 1, '0');
      break;
    case 3:
      s = "4" + std::string(length - 1, '9');
      break;
    default:
      // The first digit is never 0, which keeps the model's rule of no leading zeros.
      s += static_cast<char>('1' + rng() % 9);
      while (s.size() < length) s += static_cast<char>('0' + rng() % 10);
  }
  return s;
}

Exact randomExact(std::mt19937_64& rng, int64_t exponent) {
  return {rng() % 2 == 0, randomDigits(rng), exponent};
}

TEST(DecimalModel, SumsDifferencesAndProductsMatchExactArithmeticRounded) {
  // A fixed seed repeats the same operands from run to run, so a failure can be reproduced.
  std::mt19937_64 rng(20240611);
  for (int round = 0; round < 30000; ++round) {
    const int64_t baseExponent = std::uniform_int_distribution<int64_t>(-40, 40)(rng);
    // Mostly small gaps (the fast paths), some across and far beyond 38 digits.
    const int64_t gap = round % 3 == 0 ? std::uniform_int_distribution<int64_t>(-130, 130)(rng)
                                       : std::uniform_int_distribution<int64_t>(-40, 40)(rng);
    const Exact a = randomExact(rng, baseExponent);
    const Exact b = randomExact(rng, baseExponent + gap);
    const Decimal x = decimalFromExact(a);
    const Decimal y = decimalFromExact(b);
    // The model has no subtraction of signed numbers; a - b is checked as a + (-b).
    Exact negatedB = b;
    negatedB.negative = !b.negative;

    const struct {
      const char* op;
      Decimal actual;
      std::string expected;
    } results[] = {
        {"+", x + y, roundedText(exactSum(a, b))},
        {"-", x - y, roundedText(exactSum(a, negatedB))},
        {"*", x * y, roundedText(exactProduct(a, b))},
    };
    for (const auto& r : results) {
      const Decimal expected = D(r.expected.c_str());
      ASSERT_EQ(r.actual, expected) << x.toString() << ' ' << r.op << ' ' << y.toString() << " gave "
                                    << r.actual.toString() << ", expected " << r.expected;
      // Equal values could still print differently, so the text is compared as well, and then read
      // back to show that printing loses nothing.
      ASSERT_EQ(r.actual.toString(), expected.toString()) << r.expected;
      ASSERT_EQ(Decimal::parse(r.actual.toString()), r.actual) << r.actual.toString();
    }
  }
}

// ---------------------------------------------------------------------------

TEST(DecimalParse, PrintsCanonicalTextThatReadsBack) {
  struct Case {
    std::string text;
    std::string printed;
  };
  // The sign does not count towards the 60 characters: 1e-58 fills them exactly, and -1e-58 is
  // still printed plainly although its text has 61.
  const Case cases[] = {
      {"0.075", "0.075"},
      {"-12.50", "-12.5"},
      {"1E+2", "100"},
      {"1e2", "100"},
      {"7.5e-3", "0.0075"},
      {"100", "100"},
      {"0", "0"},
      {"-0", "0"},
      {"-0.000", "0"},
      {"0e5", "0"},
      {"0.000001", "0.000001"},
      {"1e-6", "0.000001"},
      {"0.10", "0.1"},
      {"15.0e1", "150"},
      {"123456789012345678901234567890.12345678", "123456789012345678901234567890.12345678"},
      {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678"},
      {"9223372036854775808", "9223372036854775808"},
      {"1e400", "1E+400"},
      {"1e-400", "1E-400"},
      {"-1.25e-100", "-1.25E-100"},
      {"12345e300", "1.2345E+304"},
      // Plain text up to 60 characters, the exponent form beyond.
      {"1e59", "1" + std::string(59, '0')},
      {"1e60", "1E+60"},
      {"1e-58", "0." + std::string(57, '0') + "1"},
      {"1e-59", "1E-59"},
      {"-1e-58", "-0." + std::string(57, '0') + "1"},
  };
  for (const Case& c : cases) {
    const Decimal d = D(c.text.c_str());
    EXPECT_EQ(d.toString(), c.printed) << c.text;
    const std::optional<Decimal> back = Decimal::parse(d.toString());
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, d) << c.text;
    EXPECT_EQ(back->toString(), c.printed) << c.text;
  }
}

TEST(DecimalParse, ReadsDigitsExactly) {
  // Digits are kept as written rather than passing through a binary fraction.
  EXPECT_EQ(D("0.075"), Decimal(75).dividedByPowerOfTen(3));
  // This sum fails in binary floating point, where neither 0.1 nor 0.2 has an exact form.
  EXPECT_EQ(D("0.1") + D("0.2"), D("0.3"));
  EXPECT_EQ(D("2.5E-1"), D("0.25"));
  EXPECT_EQ(D("-0.0000000000000000000000000000000000000000000000000000000000001"),
            -Decimal(1).dividedByPowerOfTen(61));
  // Leading zeros of the fraction do not count against the 38 digits.
  const std::string longFraction = "0." + std::string(20, '0') + "12345678901234567890123456789012345678";
  // "0." with 20 zeros and 38 digits is exactly 60 characters, so it is still printed in plain
  // form.
  EXPECT_EQ(D(longFraction.c_str()).toString(), longFraction);
}

TEST(DecimalParse, RoundsSignificandsBeyond38Digits) {
  struct Case {
    std::string text;
    std::string printed;
  };
  // The whole tail is judged once. In 38 nines followed by 49, the tail is below half and is
  // dropped; rounding digit by digit would turn 49 into 5 and then wrongly carry up to 1.
  const Case cases[] = {
      {"1234567890123456789012345678901234567850", "1234567890123456789012345678901234567900"},
      {"1234567890123456789012345678901234567849", "1234567890123456789012345678901234567800"},
      {"-1234567890123456789012345678901234567850", "-1234567890123456789012345678901234567900"},
      {"-1234567890123456789012345678901234567849", "-1234567890123456789012345678901234567800"},
      {k38Nines + ".5", "1" + std::string(38, '0')},
      {"-" + k38Nines + ".5", "-1" + std::string(38, '0')},
      {"0." + k38Nines + "49", "0." + k38Nines},
      {"0." + k38Nines + "5", "1"},
      {"1." + std::string(60, '0') + "1", "1"},
      {"0.000123456789012345678901234567890123456789", "0.00012345678901234567890123456789012345679"},
      {"1" + std::string(200, '0'), "1E+200"},
      {"1." + std::string(200000, '0'), "1"},  // long text, small exponent after rounding
  };
  for (const Case& c : cases) {
    EXPECT_EQ(D(c.text.c_str()).toString(), c.printed) << c.text;
  }
}

// The accepted form is the JSON number grammar: no plus sign in front, no extra leading zeros,
// digits on both sides of a point and after an "e", and nothing before or after the number.
TEST(DecimalParse, RejectsAnythingButJsonNumbers) {
  const char* const cases[] = {
      "",    " 1",   "1 ",  "1.",   ".5",   "+1",   "01",   "-01",  "00",   "1e",   "1e+",  "1E-",
      "-",   "--1",  "1.e5", "1.5.", "NaN", "nan",  "inf",  "-Infinity", "0x10", "1_000", "1,5",
      "e5",  "1e5.5", "１",  "1\n",  "1e+-5", "0.-1",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(Decimal::parse(text).has_value()) << '"' << text << '"';
  }
  // The explicit length hands the zero byte to the parser; a plain C string would end before it
  // and read as a valid "1".
  EXPECT_FALSE(Decimal::parse(std::string_view("1\0", 2)).has_value());
}

TEST(DecimalParse, KeepsExponentsInRange) {
  // These are 38 nines times 10^100000: the point after the first digit moves 37 places into the
  // printed exponent.
  const std::string largest = "9." + std::string(37, '9') + "E+100037";
  // The limit of 100000 applies to the exponent of the stored integer. 1e100037 fits as 10^37
  // times 10^100000, while 1e100038 would need a 39-digit mantissa. Exponents too long for a
  // 64-bit integer must be refused too, not wrapped into range.
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {"1e100000", true},
      {"1e100037", true},  // room left in the mantissa for the excess
      {largest, true},
      {"1e100038", false},
      {"1e-100000", true},
      {"1e-100001", false},
      {"123e-100000", true},
      {"123e-100002", false},  // the last digit lies below the smallest exponent
      {"1e999999999999999999", false},
      {"1e-999999999999999999", false},
      {"-1e99999999999999999999999999999999999999999999", false},
      {"0e999999999999999999", true},  // zero whatever the exponent
  };
  for (const auto& c : cases) {
    const std::optional<Decimal> d = Decimal::parse(c.text);
    EXPECT_EQ(d.has_value(), c.accepted) << c.text;
    if (d) {
      EXPECT_EQ(Decimal::parse(d->toString()), d) << c.text;
    }
  }
  EXPECT_EQ(D(largest.c_str()).toString(), largest);
}

// ---------------------------------------------------------------------------

TEST(DecimalArithmetic, CostSumsAreExact) {
  // input, cache write, cache read and output tokens at per-million rates
  const Decimal total = Decimal(1000) * D("3") + Decimal(1500) * D("3.75") + Decimal(500) * D("6") +
                        Decimal(100) * D("15");
  // The parts are 3000 + 5625 + 3000 + 1500. Prices are per million tokens, so the division by
  // 10^6 comes last and only shifts the exponent.
  EXPECT_EQ(total, Decimal(13125));
  EXPECT_EQ(total.dividedByPowerOfTen(6), D("0.013125"));
  EXPECT_EQ(total.dividedByPowerOfTen(6).toString(), "0.013125");

  Decimal sum;
  // A thousand additions would let a binary fraction drift away from 1; here each step is exact.
  for (int i = 0; i < 1000; ++i) sum += D("0.001");
  EXPECT_EQ(sum, Decimal(1));
  EXPECT_EQ(sum.toString(), "1");

  EXPECT_EQ(Decimal(int64_t{1000000000000}) * D("0.075"), Decimal(75000000000));
  EXPECT_EQ((D("0.1") + D("0.2")).toString(), "0.3");
  EXPECT_EQ((D("0.3") - D("0.1") - D("0.2")).toString(), "0");
}

TEST(DecimalArithmetic, RoundsLongResultsHalfAwayFromZero) {
  // Spacing depends on the side of a power of ten. Just below 1 the last of 38 digits is worth
  // 1e-38, just above it 1e-37. So 1 - 6e-39 moves down by one unit, while 1 - 5e-39 is a tie that
  // rounds back to 1. In the same way 1e200 - 6e161 drops 0.6 of a unit of 1e162 and rounds to 38
  // nines.
  const struct {
    std::string a;
    char op;
    std::string b;
    std::string expected;
  } cases[] = {
      {k38Nines, '+', "0.5", "1" + std::string(38, '0')},  // carry into a 39th digit
      {k38Nines, '+', "0.4", k38Nines},
      {"-" + k38Nines, '-', "0.5", "-1" + std::string(38, '0')},
      {"-" + k38Nines, '+', "-0.4", "-" + k38Nines},
      {"1e37", '+', "0.5", "10000000000000000000000000000000000001"},
      {"-1e37", '-', "0.5", "-10000000000000000000000000000000000001"},
      {"1e37", '+', "0.49", "1" + std::string(37, '0')},
      {"12345678901234567890123456789012345678", '+', "0.45", "12345678901234567890123456789012345678"},
      {"1e40", '+', "1", "1" + std::string(40, '0')},
      // Aligned sum above 2^128: must not wrap on the way to rounding.
      {"3e38", '+', k38Nines, "4" + std::string(38, '0')},
      {"-3e38", '-', k38Nines, "-4" + std::string(38, '0')},
      {"1", '+', "1e-50", "1"},
      {"1", '-', "1e-50", "1"},
      {"1", '-', "5e-39", "1"},
      {"1", '-', "4e-39", "1"},  // 0.(38 nines)6
      {"1", '-', "6e-39", "0." + k38Nines},  // 0.(38 nines)4
      {"1", '-', "1e-38", "0." + k38Nines},
      {"-1", '+', "5e-39", "-1"},
      {"-1", '+', "6e-39", "-0." + k38Nines},
      {"1e-50", '-', "1", "-1"},
      // The widest gaps at which the smaller operand still moves the result.
      {"1", '-', "9." + std::string(37, '9') + "e-39", "0." + k38Nines},
      {"1", '+', "9." + std::string(37, '9') + "e-38", "1." + std::string(36, '0') + "1"},
      {"1", '-', "9." + std::string(37, '9') + "e-40", "1"},
      {"1e-200", '+', "1e200", "1E+200"},
      {"1e200", '-', "1e-200", "1E+200"},
      {"1e200", '-', "6e161", "9." + std::string(37, '9') + "E+199"},
      {"1e200", '-', "5e161", "1E+200"},
      {"3", '*', "0.33333333333333333333333333333333333335", "1.0000000000000000000000000000000000001"},
      {"-3", '*', "0.33333333333333333333333333333333333335", "-1.0000000000000000000000000000000000001"},
      {"3", '*', "0.33333333333333333333333333333333333331", "0.99999999999999999999999999999999999993"},
      // 27 * 37037... is 39 nines: the rounding carries into a 40th digit.
      {"27", '*', "37037037037037037037037037037037037037", "1" + std::string(39, '0')},
      {"-27", '*', "37037037037037037037037037037037037037", "-1" + std::string(39, '0')},
      {"-27", '*', "-0.37037037037037037037037037037037037037", "10"},
      {k38Nines, '*', k38Nines, "9." + std::string(36, '9') + "8E+75"},
      {"11111111111111111111111111111111111111", '*', "9", k38Nines},
      {"12345678901234567890123456789012345678", '*', "98765432109876543210987654321098765432",
       "1.2193263113702179522618503273386678859E+75"},
  };
  for (const auto& c : cases) {
    const Decimal a = D(c.a.c_str());
    const Decimal b = D(c.b.c_str());
    const Decimal result = c.op == '+' ? a + b : c.op == '-' ? a - b : a * b;
    // The text shows that the result is in canonical form; the comparison below it checks the
    // value on its own.
    EXPECT_EQ(result.toString(), c.expected) << c.a << ' ' << c.op << ' ' << c.b;
    EXPECT_EQ(result, D(c.expected.c_str())) << c.a << ' ' << c.op << ' ' << c.b;
  }
}

TEST(DecimalArithmetic, ExtremeExponentsStayReadable) {
  // Parsing refuses exponents out of range, but arithmetic has to return something. Results that
  // are too small round to a multiple of 1e-100000, possibly zero, and results that are too large
  // stop at the largest value.
  const Decimal tiny = D("1e-100000");
  const Decimal huge = D("1e100000");
  EXPECT_TRUE((tiny * D("0.1")).isZero());
  EXPECT_TRUE(tiny.dividedByPowerOfTen(1).isZero());
  EXPECT_EQ(D("5e-100000").dividedByPowerOfTen(1), tiny);  // the half rounds away from zero
  EXPECT_EQ(D("-5e-100000") * D("0.1"), -tiny);
  // This is 0.4 of the smallest unit, below half, so it becomes zero; the 0.5 cases above become
  // one whole unit.
  EXPECT_EQ(D("4e-100000") * D("0.1"), Decimal());

  const Decimal largest = D(("9." + std::string(37, '9') + "E+100037").c_str());
  // The true product, 1e200000, is out of range, so the result is the largest value, with the sign
  // kept in the next check.
  EXPECT_EQ(huge * huge, largest);
  EXPECT_EQ(-huge * huge, -largest);
  // The exponent cannot rise above 100000, so the extra 37 places go into the mantissa as zeros.
  EXPECT_EQ(huge.dividedByPowerOfTen(-37), D("1e100037"));
  // Results at the limits must still print as text that the parser accepts.
  for (const Decimal& d : {tiny * tiny, huge * huge, huge.dividedByPowerOfTen(-37), tiny * huge}) {
    EXPECT_EQ(Decimal::parse(d.toString()), d) << d.toString();
  }
  // The exponents -100000 and 100000 cancel, so extreme operands alone do not cause any clamping.
  EXPECT_EQ(tiny * huge, Decimal(1));
}

TEST(DecimalArithmetic, ZeroHasNoSign) {
  // Each entry reaches zero by another route: parsing, negating, cancelling, multiplying,
  // rounding, and sums of negative operands. A minus sign left behind by one of them would show up
  // as "-0" or as a negative zero.
  const Decimal zeros[] = {D("-0"), -Decimal(), Decimal(5) - Decimal(5), Decimal(-1) * Decimal(0),
                           D("-0.004").rounded(2), D("-2.5") + D("2.50"), D("-1e-60") - D("-1e-60")};
  for (const Decimal& z : zeros) {
    EXPECT_TRUE(z.isZero());
    EXPECT_FALSE(z.isNegative());
    EXPECT_EQ(z.toString(), "0");
    EXPECT_EQ(z, Decimal());
  }
}

TEST(DecimalArithmetic, Int64ConvertsExactly) {
  const int64_t min = std::numeric_limits<int64_t>::min();
  const int64_t max = std::numeric_limits<int64_t>::max();
  // The magnitude 2^63 is one more than int64_t can hold, so negating the smallest value within
  // that type would overflow.
  EXPECT_EQ(Decimal(min).toString(), "-9223372036854775808");
  EXPECT_EQ(Decimal(max).toString(), "9223372036854775807");
  EXPECT_EQ(Decimal(-1).toString(), "-1");
  EXPECT_EQ(Decimal(0).toString(), "0");
  EXPECT_EQ(Decimal(min), D("-9223372036854775808"));
  EXPECT_EQ(Decimal(min) * Decimal(min), D("85070591730234615865843651857942052864"));  // 2^126
  // One below the int64_t range: the operands come from that type, but the arithmetic is not bound
  // to it.
  EXPECT_EQ(Decimal(min) - Decimal(1), D("-9223372036854775809"));
  EXPECT_EQ(-Decimal(min), D("9223372036854775808"));
}

TEST(DecimalArithmetic, DividesByPowersOfTenExactly) {
  EXPECT_EQ(Decimal(1234).dividedByPowerOfTen(6).toString(), "0.001234");
  EXPECT_EQ(Decimal(-1234).dividedByPowerOfTen(2).toString(), "-12.34");
  // A negative power multiplies instead: 0.075 times 10^3 is 75.
  EXPECT_EQ(D("0.075").dividedByPowerOfTen(-3).toString(), "75");
  EXPECT_EQ(D("1.5").dividedByPowerOfTen(0), D("1.5"));
  // Only the exponent moves, so all 38 digits survive the division.
  EXPECT_EQ(D(k38Nines.c_str()).dividedByPowerOfTen(38).toString(), "0." + k38Nines);
  // The shift is far beyond the exponent limit, but zero stays zero whatever the power.
  EXPECT_TRUE(Decimal().dividedByPowerOfTen(1000000).isZero());
}

TEST(DecimalArithmetic, RoundsToPlacesHalfAwayFromZero) {
  // Negative places round to the left of the point: 1250 at -2 is 12.5 hundreds, which becomes 13
  // hundreds. The value is rounded in one step, so 2.3449999 gives 2.34 and not 2.35 by way of
  // 2.345. Places beyond the digits present change nothing and add no zeros.
  const struct {
    const char* value;
    int places;
    const char* expected;
  } cases[] = {
      {"2.345", 2, "2.35"},   {"-2.345", 2, "-2.35"}, {"2.344", 2, "2.34"},  {"-2.344", 2, "-2.34"},
      {"2.3449999", 2, "2.34"}, {"1.5", 2, "1.5"},    {"7", 2, "7"},         {"0.995", 2, "1"},
      {"9.99", 0, "10"},      {"-9.5", 0, "-10"},     {"0.5", 0, "1"},       {"0.49", 0, "0"},
      {"1234.5", -2, "1200"}, {"1250", -2, "1300"},   {"1e-50", 2, "0"},     {"5e-3", 2, "0.01"},
      {"0.0049", 2, "0"},     {"123456789012345678901234567890.12345678", 6, "123456789012345678901234567890.123457"},
      {"0.99999999999999999999999999999999999999", 37, "1"},
      {"0.99999999999999999999999999999999999999", 38, "0.99999999999999999999999999999999999999"},
  };
  for (const auto& c : cases) {
    const Decimal result = D(c.value).rounded(c.places);
    EXPECT_EQ(result.toString(), c.expected) << c.value << " to " << c.places;
    EXPECT_EQ(result, D(c.expected)) << c.value << " to " << c.places;
  }
}

// ---------------------------------------------------------------------------

TEST(DecimalParts, GiveBackTheSameRepresentationAndRejectWhatNoDecimalHas) {
  for (const char* text : {"0", "-0.12500", "1E+400", "99999999999999999999999999999999999999", "-1E-100000"}) {
    const Decimal d = *Decimal::parse(text);
    auto back = Decimal::fromParts(d.parts());
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->toString(), d.toString()) << text;
    // Mantissa and exponent are compared directly because the same value scaled differently, such
    // as 10E1 for 1E2, would pass a check by value.
    EXPECT_EQ(back->parts().mantissaLow, d.parts().mantissaLow) << text;
    EXPECT_EQ(back->parts().exponent, d.parts().exponent) << text;
  }
  // 10^38 has 39 digits, one more than a mantissa may hold, so it is refused and not rounded.
  const Decimal::Parts tooManyDigits{0x098A224000000000ull, 0x4B3B4CA85A86C47Aull, 0, false};  // 10^38
  EXPECT_FALSE(Decimal::fromParts(tooManyDigits).has_value());
  // Both exponents lie one step outside the range from -100000 to 100000.
  EXPECT_FALSE(Decimal::fromParts(Decimal::Parts{1, 0, 100001, false}).has_value());
  EXPECT_FALSE(Decimal::fromParts(Decimal::Parts{1, 0, -100001, true}).has_value());
}

TEST(DecimalCompare, OrdersByValueAcrossRepresentations) {
  // Many pairs differ in exponent, so the mantissas alone cannot decide: 12e1 is above 119
  // although 12 is the smaller integer, and 38 nines times 1e-38 is still less than 1.
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.50", "1.5", 0},
      {"0", "-0", 0},
      {"0.000", "0e10", 0},
      {"1e2", "100", 0},
      {"123.4", "1.234e2", 0},
      {"-7.50", "-7.5", 0},
      {"1", "2", -1},
      {"-1", "1", -1},
      {"-2", "-1", -1},
      {"0.1", "0.09999999", 1},
      {"1e-50", "0", 1},
      {"-1e-50", "0", -1},
      {"-1e-50", "1e-50", -1},
      {"1e40", k38Nines.c_str(), 1},
      {"1", "1.0000000000000000000000000000000000001", -1},
      {"99999999999999999999999999999999999999e-38", "1", -1},
      {"10", "9.99", 1},
      {"1e100000", "1e-100000", 1},
      {"-1e100000", "-1e-100000", -1},
      {"12e1", "119", 1},
      {"12e1", "121", -1},
  };
  for (const auto& c : cases) {
    const Decimal a = D(c.a);
    const Decimal b = D(c.b);
    EXPECT_EQ(Decimal::compare(a, b), c.order) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign of the result, which catches a comparison that
    // treats its two sides differently.
    EXPECT_EQ(Decimal::compare(b, a), -c.order) << c.b << " vs " << c.a;
    // The operators are each checked against the same expected order, so none of them can disagree
    // with compare().
    EXPECT_EQ(a == b, c.order == 0) << c.a << " vs " << c.b;
    EXPECT_EQ(a < b, c.order < 0) << c.a << " vs " << c.b;
    EXPECT_EQ(a > b, c.order > 0) << c.a << " vs " << c.b;
    EXPECT_EQ(a <= b, c.order <= 0) << c.a << " vs " << c.b;
    EXPECT_EQ(a >= b, c.order >= 0) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace tq
