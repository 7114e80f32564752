// Model names as the price tables and the credit table list them: lower case,
// without the release date some logs append ("claude-sonnet-4-20250514"),
// and the model a cloud platform's id names.

#include "core/pricing/model_name.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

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

std::optional<std::string_view> cloudModelName(std::string_view lower) {
  // Whatever wraps the id up to a slash (an API route, an ARN, a resource
  // path) is not part of the model's name.
  const size_t slash = lower.rfind('/');
  std::string_view id = slash == std::string_view::npos ? lower : lower.substr(slash + 1);

  // Vertex AI: "<model>@<version>".
  if (const size_t at = id.rfind('@'); at != std::string_view::npos) {
    if (at == 0 || at + 1 == id.size()) return std::nullopt;
    return id.substr(0, at);
  }

  // Bedrock: "[region.]anthropic.<model>[-v<n>[:<m>]]".
  for (std::string_view region : {"us.", "eu.", "jp.", "apac.", "global."}) {
    if (id.starts_with(region)) {
      id.remove_prefix(region.size());
      break;
    }
  }
  constexpr std::string_view kVendor = "anthropic.";
  if (!id.starts_with(kVendor)) return std::nullopt;
  id.remove_prefix(kVendor.size());
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  // The version ending, read backwards: optional ":<digits>", then "-v<digits>".
  size_t end = id.size();
  size_t digits = end;
  while (digits > 0 && isDigit(id[digits - 1])) --digits;
  if (digits < end && digits > 0 && id[digits - 1] == ':') {
    end = digits - 1;
    digits = end;
    while (digits > 0 && isDigit(id[digits - 1])) --digits;
  }
  if (digits < end && digits >= 2 && id[digits - 1] == 'v' && id[digits - 2] == '-') {
    id = id.substr(0, digits - 2);
  }
  if (id.empty()) return std::nullopt;
  return id;
}

std::string normalizedModelName(std::string_view model) {
  std::string name = text::lowercase(model);
  name.resize(withoutDateSuffix(name).size());
  return name;
}

}  // namespace tq
