#include "core/support/decimal.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tq {

namespace {

using u128 = unsigned __int128;

// Exponents are kept inside a range that parse() accepts, so that every value
// survives a trip through its own text. Money never comes near either end.
constexpr int64_t kMinExponent = -100000;
constexpr int64_t kMaxExponent = 100000;

// Beyond this many characters the plain form is unreadable; switch to "1E+400".
constexpr size_t kMaxPlainLength = 60;

// An exponent text longer than this is out of range whatever the digits say;
// stopping here keeps the accumulation from overflowing.
constexpr int64_t kExponentTextCap = int64_t{1} << 50;

// Beyond this exponent gap the smaller addend sits wholly below the first
// dropped digit (a 0 or a 9 depending on the signs), so the rounded result is
// the larger addend itself. That holds for every gap above 76.
constexpr int64_t kMaxAlignShift = 100;

constexpr std::array<u128, 39> makePowersOfTen() {
  std::array<u128, 39> powers{};
  u128 p = 1;
  for (u128& slot : powers) {
    slot = p;
    p *= 10;
  }
  return powers;
}
constexpr std::array<u128, 39> kPow10 = makePowersOfTen();
constexpr u128 kMantissaLimit = kPow10[38];
constexpr uint64_t kPow10To19 = 10000000000000000000ULL;

// Largest mantissa that still fits below 2^127 after scaling by 10^d, so a
// second mantissa (< 10^38 < 2^127) can be added without wrapping.
constexpr std::array<u128, 39> makeShiftLimits() {
  std::array<u128, 39> limits{};
  const u128 half = ~u128{0} >> 1;
  for (size_t d = 0; d < limits.size(); ++d) limits[d] = half / kPow10[d];
  return limits;
}
constexpr std::array<u128, 39> kShiftLimit = makeShiftLimits();

int bitLength(u128 v) {
  const uint64_t high = static_cast<uint64_t>(v >> 64);
  if (high != 0) return 128 - __builtin_clzll(high);
  const uint64_t low = static_cast<uint64_t>(v);
  return low == 0 ? 0 : 64 - __builtin_clzll(low);
}

// Decimal digits of v > 0.
int digitCount(u128 v) {
  const int estimate = (bitLength(v) * 1233) >> 12;  // 1233 / 4096 ~ log10(2)
  return estimate - (v < kPow10[estimate]) + 1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Writes the base-10^19 chunks of a number (least significant first) as ASCII
// digits without leading zeros. Returns the digit count.
int writeChunks(const uint64_t* chunks, int count, char* out) {
  int n = 0;
  for (int k = count - 1; k >= 0; --k) {
    char buffer[19];
    uint64_t chunk = chunks[k];
    int width = 0;
    do {
      buffer[width++] = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    } while (chunk != 0);
    if (k != count - 1) {
      while (width < 19) buffer[width++] = '0';
    }
    while (width > 0) out[n++] = buffer[--width];
  }
  return n;
}

// At most 39 digits; `out` needs room for that.
int writeDigits(u128 v, char* out) {
  uint64_t chunks[3];
  int count = 0;
  do {
    chunks[count++] = static_cast<uint64_t>(v % kPow10To19);
    v /= kPow10To19;
  } while (v != 0);
  return writeChunks(chunks, count, out);
}

// Unsigned fixed-width integer for the rare results that do not fit 128 bits:
// 38-digit products and sums across wide exponent gaps (below 10^139).
struct Wide {
  static constexpr int kLimbs = 8;
  static constexpr int kMaxDigits = 160;
  uint64_t limb[kLimbs] = {};

  explicit Wide(u128 v) {
    limb[0] = static_cast<uint64_t>(v);
    limb[1] = static_cast<uint64_t>(v >> 64);
  }

  static Wide product(u128 a, u128 b) {
    const uint64_t x[2] = {static_cast<uint64_t>(a), static_cast<uint64_t>(a >> 64)};
    const uint64_t y[2] = {static_cast<uint64_t>(b), static_cast<uint64_t>(b >> 64)};
    Wide w(0);
    for (int i = 0; i < 2; ++i) {
      u128 carry = 0;
      for (int j = 0; j < 2; ++j) {
        const u128 t = static_cast<u128>(x[i]) * y[j] + w.limb[i + j] + carry;
        w.limb[i + j] = static_cast<uint64_t>(t);
        carry = t >> 64;
      }
      w.limb[i + 2] = static_cast<uint64_t>(carry);
    }
    return w;
  }

  void multiply(uint64_t factor) {
    u128 carry = 0;
    for (uint64_t& l : limb) {
      const u128 t = static_cast<u128>(l) * factor + carry;
      l = static_cast<uint64_t>(t);
      carry = t >> 64;
    }
  }

  void multiplyByPowerOfTen(int64_t exponent) {
    for (; exponent >= 19; exponent -= 19) multiply(kPow10To19);
    if (exponent > 0) multiply(static_cast<uint64_t>(kPow10[exponent]));
  }

  void add(u128 v) {
    u128 carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
      const uint64_t part = i == 0 ? static_cast<uint64_t>(v) : i == 1 ? static_cast<uint64_t>(v >> 64) : 0;
      const u128 t = static_cast<u128>(limb[i]) + part + carry;
      limb[i] = static_cast<uint64_t>(t);
      carry = t >> 64;
    }
  }

  // Requires *this >= v.
  void subtract(u128 v) {
    uint64_t borrow = 0;
    for (int i = 0; i < kLimbs; ++i) {
      const uint64_t part = i == 0 ? static_cast<uint64_t>(v) : i == 1 ? static_cast<uint64_t>(v >> 64) : 0;
      const u128 t = static_cast<u128>(limb[i]) - part - borrow;
      limb[i] = static_cast<uint64_t>(t);
      borrow = (t >> 64) != 0 ? 1 : 0;
    }
  }

  bool isZero() const {
    return std::all_of(std::begin(limb), std::end(limb), [](uint64_t l) { return l == 0; });
  }

  uint64_t divideWithRemainder(uint64_t divisor) {
    u128 remainder = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
      const u128 current = (remainder << 64) | limb[i];
      limb[i] = static_cast<uint64_t>(current / divisor);
      remainder = current % divisor;
    }
    return static_cast<uint64_t>(remainder);
  }

  // `out` needs kMaxDigits chars. Destroys the value.
  int writeDigits(char* out) {
    uint64_t chunks[kMaxDigits / 19 + 1];
    int count = 0;
    do {
      chunks[count++] = divideWithRemainder(kPow10To19);
    } while (!isZero());
    return writeChunks(chunks, count, out);
  }
};

}  // namespace

class DecimalArithmetic {
 public:
  static Decimal raw(u128 mantissa, int64_t exponent, bool negative) {
    Decimal d;
    d.mantissa_ = mantissa;
    d.exponent_ = static_cast<int32_t>(exponent);
    d.negative_ = negative;
    return d;
  }

  // Rounds the digit sequence digitAt(0..n-1) (no leading zeros, n >= 1) times
  // 10^exponent to 38 significant digits, halves away from zero. With
  // `roundTiny`, digits below 10^kMinExponent are rounded away as well (so tiny
  // results fade to zero). Returns false when the value does not fit the
  // exponent range.
  template <typename DigitAt>
  static bool build(DigitAt digitAt, int64_t n, int64_t exponent, bool negative, bool roundTiny,
                    Decimal& out) {
    int64_t drop = n > Decimal::kMaxDigits ? n - Decimal::kMaxDigits : 0;
    // One combined drop: rounding to 38 digits first and then to the exponent
    // floor could round twice.
    if (roundTiny && exponent + drop < kMinExponent) drop = kMinExponent - exponent;
    const int64_t keep = n - drop;
    u128 q = 0;
    for (int64_t i = 0; i < keep; ++i) q = q * 10 + static_cast<unsigned>(digitAt(i));
    // Halves go away from zero, so only the first dropped digit matters.
    const int first = drop > 0 && keep >= 0 ? digitAt(keep) : 0;
    int64_t e = exponent + drop;
    if (first >= 5 && ++q == kMantissaLimit) {
      q = kPow10[Decimal::kMaxDigits - 1];
      ++e;
    }
    if (q == 0) {
      out = Decimal();
      return true;
    }
    if (e < kMinExponent) return false;
    if (e > kMaxExponent) {
      const int64_t pad = e - kMaxExponent;
      if (digitCount(q) + pad > Decimal::kMaxDigits) return false;
      q *= kPow10[pad];
      e = kMaxExponent;
    }
    out = raw(q, e, negative);
    return true;
  }

  // Results beyond the largest exponent saturate: the core reports failures
  // as values, never by throwing, and no real amount gets there.
  static Decimal saturated(bool negative) {
    return raw(kMantissaLimit - 1, kMaxExponent, negative);
  }

  static Decimal fromDigits(const char* digits, int n, int64_t exponent, bool negative) {
    Decimal out;
    if (!build([digits](int64_t i) { return digits[i] - '0'; }, n, exponent, negative, true, out)) {
      return saturated(negative);
    }
    return out;
  }

  [[gnu::noinline]] static Decimal finishSlow(u128 v, int64_t exponent, bool negative) {
    if (v == 0) return Decimal();
    char digits[40];
    const int n = writeDigits(v, digits);
    return fromDigits(digits, n, exponent, negative);
  }

  [[gnu::noinline]] static Decimal finishWide(Wide w, int64_t exponent, bool negative) {
    if (w.isZero()) return Decimal();
    char digits[Wide::kMaxDigits];
    const int n = w.writeDigits(digits);
    return fromDigits(digits, n, exponent, negative);
  }

  // Any 128-bit magnitude and exponent to a Decimal; the common case costs
  // two compares.
  static Decimal finish(u128 v, int64_t exponent, bool negative) {
    if (v < kMantissaLimit && exponent >= kMinExponent && exponent <= kMaxExponent) {
      return v == 0 ? Decimal() : raw(v, exponent, negative);
    }
    return finishSlow(v, exponent, negative);
  }

  static Decimal add(const Decimal& a, const Decimal& b, bool bNegative) {
    if (b.mantissa_ == 0) return a.mantissa_ == 0 ? Decimal() : a;
    if (a.mantissa_ == 0) return raw(b.mantissa_, b.exponent_, bNegative);

    const bool aHigher = a.exponent_ >= b.exponent_;
    const Decimal& hi = aHigher ? a : b;
    const Decimal& lo = aHigher ? b : a;
    const bool hiNegative = aHigher ? a.negative_ : bNegative;
    const bool loNegative = aHigher ? bNegative : a.negative_;
    const int64_t gap = int64_t{hi.exponent_} - lo.exponent_;

    if (gap <= Decimal::kMaxDigits && hi.mantissa_ <= kShiftLimit[gap]) {
      const u128 x = hi.mantissa_ * kPow10[gap];
      const u128 y = lo.mantissa_;
      if (hiNegative == loNegative) return finish(x + y, lo.exponent_, hiNegative);
      if (x >= y) return finish(x - y, lo.exponent_, hiNegative);
      return finish(y - x, lo.exponent_, loNegative);
    }
    return addSlow(hi, lo, gap, hiNegative, loNegative);
  }

  // Here hi * 10^gap >= 10^38 > lo, so the result has hi's sign.
  [[gnu::noinline]] static Decimal addSlow(const Decimal& hi, const Decimal& lo, int64_t gap,
                                           bool hiNegative, bool loNegative) {
    if (gap > kMaxAlignShift) return raw(hi.mantissa_, hi.exponent_, hiNegative);
    Wide w(hi.mantissa_);
    w.multiplyByPowerOfTen(gap);
    if (hiNegative == loNegative) {
      w.add(lo.mantissa_);
    } else {
      w.subtract(lo.mantissa_);
    }
    return finishWide(w, int64_t{hi.exponent_} - gap, hiNegative);
  }

  static Decimal multiply(const Decimal& a, const Decimal& b) {
    if (a.mantissa_ == 0 || b.mantissa_ == 0) return Decimal();
    const bool negative = a.negative_ != b.negative_;
    const int64_t exponent = int64_t{a.exponent_} + b.exponent_;
    if ((a.mantissa_ >> 64) == 0 && (b.mantissa_ >> 64) == 0) {
      const u128 p = static_cast<u128>(static_cast<uint64_t>(a.mantissa_)) * static_cast<uint64_t>(b.mantissa_);
      return finish(p, exponent, negative);
    }
    u128 p;
    if (!__builtin_mul_overflow(a.mantissa_, b.mantissa_, &p)) return finish(p, exponent, negative);
    return finishWide(Wide::product(a.mantissa_, b.mantissa_), exponent, negative);
  }

  static int compareMagnitude(const Decimal& a, const Decimal& b) {
    if (a.exponent_ == b.exponent_) return a.mantissa_ < b.mantissa_ ? -1 : a.mantissa_ > b.mantissa_;
    const int64_t aTop = int64_t{digitCount(a.mantissa_)} + a.exponent_;
    const int64_t bTop = int64_t{digitCount(b.mantissa_)} + b.exponent_;
    if (aTop != bTop) return aTop < bTop ? -1 : 1;
    // Same leading position, so the shifted mantissa has no more digits than
    // the other one and fits.
    if (a.exponent_ > b.exponent_) {
      const u128 x = a.mantissa_ * kPow10[a.exponent_ - b.exponent_];
      return x < b.mantissa_ ? -1 : x > b.mantissa_;
    }
    const u128 y = b.mantissa_ * kPow10[b.exponent_ - a.exponent_];
    return a.mantissa_ < y ? -1 : a.mantissa_ > y;
  }

  static int sign(const Decimal& d) { return d.mantissa_ == 0 ? 0 : d.negative_ ? -1 : 1; }
};

Decimal::Decimal(int64_t value) {
  negative_ = value < 0;
  const uint64_t magnitude = negative_ ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  mantissa_ = magnitude;
}

Decimal::Parts Decimal::parts() const {
  return Parts{static_cast<uint64_t>(mantissa_), static_cast<uint64_t>(mantissa_ >> 64), exponent_, negative_};
}

std::optional<Decimal> Decimal::fromParts(const Parts& parts) {
  const u128 mantissa = (u128{parts.mantissaHigh} << 64) | parts.mantissaLow;
  if (mantissa >= kMantissaLimit || parts.exponent < kMinExponent || parts.exponent > kMaxExponent) {
    return std::nullopt;
  }
  Decimal d;
  d.mantissa_ = mantissa;
  d.exponent_ = parts.exponent;
  d.negative_ = parts.negative;
  return d;
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
  const size_t size = text.size();
  size_t i = 0;
  const bool negative = i < size && text[i] == '-';
  if (negative) ++i;

  if (i >= size || !isDigit(text[i])) return std::nullopt;
  const size_t intStart = i;
  if (text[i] == '0') {
    ++i;
  } else {
    while (i < size && isDigit(text[i])) ++i;
  }
  const size_t intEnd = i;

  size_t fracStart = i;
  size_t fracEnd = i;
  if (i < size && text[i] == '.') {
    fracStart = ++i;
    if (i >= size || !isDigit(text[i])) return std::nullopt;
    while (i < size && isDigit(text[i])) ++i;
    fracEnd = i;
  }

  int64_t exponentText = 0;
  if (i < size && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponentNegative = false;
    if (i < size && (text[i] == '+' || text[i] == '-')) exponentNegative = text[i++] == '-';
    if (i >= size || !isDigit(text[i])) return std::nullopt;
    for (; i < size && isDigit(text[i]); ++i) {
      if (exponentText < kExponentTextCap) exponentText = exponentText * 10 + (text[i] - '0');
    }
    if (exponentNegative) exponentText = -exponentText;
  }
  if (i != size) return std::nullopt;

  // Significant digits: the integer part unless it is the lone "0", then the
  // fraction, with leading zeros skipped.
  std::string_view head = text.substr(intStart, intEnd - intStart);
  std::string_view tail = text.substr(fracStart, fracEnd - fracStart);
  if (head == "0") {
    head = {};
    const size_t firstNonZero = tail.find_first_not_of('0');
    if (firstNonZero == std::string_view::npos) return Decimal();  // zero, whatever the exponent
    tail.remove_prefix(firstNonZero);
  }
  const int64_t n = static_cast<int64_t>(head.size() + tail.size());
  const int64_t exponent = exponentText - static_cast<int64_t>(fracEnd - fracStart);
  const auto digitAt = [head, tail](int64_t k) {
    const size_t index = static_cast<size_t>(k);
    return (index < head.size() ? head[index] : tail[index - head.size()]) - '0';
  };
  Decimal out;
  if (!DecimalArithmetic::build(digitAt, n, exponent, negative, false, out)) return std::nullopt;
  return out;
}

Decimal Decimal::operator+(const Decimal& other) const {
  return DecimalArithmetic::add(*this, other, other.negative_);
}

Decimal Decimal::operator-(const Decimal& other) const {
  return DecimalArithmetic::add(*this, other, !other.negative_);
}

Decimal Decimal::operator*(const Decimal& other) const { return DecimalArithmetic::multiply(*this, other); }

Decimal Decimal::operator-() const {
  if (mantissa_ == 0) return Decimal();
  Decimal d = *this;
  d.negative_ = !negative_;
  return d;
}

Decimal Decimal::dividedByPowerOfTen(int places) const {
  return DecimalArithmetic::finish(mantissa_, int64_t{exponent_} - places, negative_);
}

Decimal Decimal::rounded(int places) const {
  const int64_t target = -int64_t{places};
  if (mantissa_ == 0 || exponent_ >= target) return *this;
  const int64_t drop = target - exponent_;
  u128 q = 0;
  if (drop <= kMaxDigits) {
    const u128 shifted = mantissa_ / kPow10[drop - 1];
    q = shifted / 10;
    if (shifted % 10 >= 5) ++q;
  }
  // q < 10^37 + 1 here; only the exponent may need attention.
  return DecimalArithmetic::finish(q, target, negative_);
}

int Decimal::compare(const Decimal& a, const Decimal& b) {
  const int sa = DecimalArithmetic::sign(a);
  const int sb = DecimalArithmetic::sign(b);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  const int magnitude = DecimalArithmetic::compareMagnitude(a, b);
  return sa > 0 ? magnitude : -magnitude;
}

std::string Decimal::toString() const {
  if (mantissa_ == 0) return "0";
  u128 m = mantissa_;
  int64_t e = exponent_;
  while (m % kPow10To19 == 0) {
    m /= kPow10To19;
    e += 19;
  }
  while (m % 10 == 0) {
    m /= 10;
    ++e;
  }
  char digits[40];
  const int64_t n = writeDigits(m, digits);
  const int64_t integerDigits = n + e;  // digits before the decimal point, when positive

  size_t plainLength;
  if (e >= 0) {
    plainLength = static_cast<size_t>(integerDigits);
  } else if (integerDigits > 0) {
    plainLength = static_cast<size_t>(n + 1);
  } else {
    plainLength = static_cast<size_t>(2 - e);  // "0." and -e fraction digits
  }

  std::string out;
  if (negative_) out += '-';
  if (plainLength <= kMaxPlainLength) {
    if (e >= 0) {
      out.append(digits, static_cast<size_t>(n));
      out.append(static_cast<size_t>(e), '0');
    } else if (integerDigits > 0) {
      out.append(digits, static_cast<size_t>(integerDigits));
      out += '.';
      out.append(digits + integerDigits, static_cast<size_t>(n - integerDigits));
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-integerDigits), '0');
      out.append(digits, static_cast<size_t>(n));
    }
    return out;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits + 1, static_cast<size_t>(n - 1));
  }
  const int64_t scientific = e + n - 1;
  out += scientific < 0 ? "E-" : "E+";
  out += std::to_string(scientific < 0 ? -scientific : scientific);
  return out;
}

}  // namespace tq
