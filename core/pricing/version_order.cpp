// Version order of price tables.
//
// Implementation details: the texts are read as a sequence of tokens, each
// either a run of ASCII digits or one other byte. Digit runs compare by
// value: leading zeros are skipped, then the longer run of significant digits
// is the greater number, and runs of equal length compare digit by digit, so
// runs of any length work without converting them to an integer. Other bytes
// compare as unsigned values, which for UTF-8 is code-point order.
//
// "1" and "01" have the same value. Calling them equal would make two
// distinct table versions tie, and then which one counts as newer would
// depend on load order. Instead the first run whose leading zeros differ is
// remembered and decides only when the texts are otherwise equal, fewer
// zeros first ("1" < "01" < "001", but "01a" < "1b"). Distinct texts never
// compare equal, which keeps this order in step with the table map's exact
// keys.

#include <string_view>

#include "core/pricing/version_order.h"

namespace tq {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  int leadingZeros = 0;  // decides only when nothing else does
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t aStart = i;
      size_t bStart = j;
      while (i < a.size() && a[i] == '0') ++i;
      while (j < b.size() && b[j] == '0') ++j;
      const size_t aZeros = i - aStart;
      const size_t bZeros = j - bStart;
      aStart = i;
      bStart = j;
      while (i < a.size() && isDigit(a[i])) ++i;
      while (j < b.size() && isDigit(b[j])) ++j;
      const size_t aLength = i - aStart;
      const size_t bLength = j - bStart;
      if (aLength != bLength) return aLength < bLength ? -1 : 1;
      if (int c = a.substr(aStart, aLength).compare(b.substr(bStart, bLength)); c != 0) return sign(c);
      if (leadingZeros == 0 && aZeros != bZeros) leadingZeros = aZeros < bZeros ? -1 : 1;
      continue;
    }
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return leadingZeros;
}

}  // namespace tq
