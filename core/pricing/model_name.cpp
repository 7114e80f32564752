// Model names as the price tables and the credit table list them: lower case,
// without the release date some logs append ("claude-sonnet-4-20250514").

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "core/pricing/pricing.h"
#include "core/support/text.h"

namespace tq {

namespace {

// The two date endings written backwards, 'd' for a decimal digit.
constexpr std::string_view kDashedDate = "dd-dd-dddd-";  // -YYYY-MM-DD
constexpr std::string_view kCompactDate = "dddddddd-";   // -YYYYMMDD

// Where `reversed` ends `name`, or npos. Digits are general category Nd, as
// "\d" is in Unicode regular expressions; the hyphen is U+002D only.
size_t suffixStart(std::string_view name, std::string_view reversed) {
  // Eleven code points take at most 44 bytes; looking only at the tail keeps
  // the offsets within int32_t whatever the name's length. A lead byte cut
  // off by the tail is never reached: the code points after it fill the tail.
  const size_t tailStart = name.size() - std::min<size_t>(name.size(), 4 * kDashedDate.size());
  const std::string_view tail = name.substr(tailStart);
  const auto* bytes = reinterpret_cast<const uint8_t*>(tail.data());
  int32_t pos = static_cast<int32_t>(tail.size());
  for (char expected : reversed) {
    if (pos == 0) return std::string_view::npos;
    UChar32 c = 0;
    U8_PREV(bytes, 0, pos, c);
    const bool ok = expected == '-' ? c == '-' : (c >= 0 && u_isdigit(c));
    if (!ok) return std::string_view::npos;
  }
  return tailStart + static_cast<size_t>(pos);
}

}  // namespace

std::string_view withoutDateSuffix(std::string_view name) {
  // The two endings exclude each other (the third code point from the end is
  // a hyphen in one and a digit in the other), so the order of trying is free.
  size_t start = suffixStart(name, kDashedDate);
  if (start == std::string_view::npos) start = suffixStart(name, kCompactDate);
  return start == std::string_view::npos ? name : name.substr(0, start);
}

std::string normalizedModelName(std::string_view model) {
  std::string name = text::lowercase(model);
  name.resize(withoutDateSuffix(name).size());
  return name;
}

}  // namespace tq
