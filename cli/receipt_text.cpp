#include "cli/receipt_text.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>

#include "core/pricing/codex_credit_estimate.h"
#include "core/support/money_format.h"
#include "core/support/text.h"

namespace tq::cli {

namespace {

size_t characterCount(const std::string& s) {
  // Columns are counted in code points; good enough for aligning tables.
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string shortTime(Instant instant, const Calendar& calendar) {
  // A table prints a time on every line; building the ICU formatter costs
  // far more than using it, so one is kept per locale. It is given the
  // calendar's wall-clock time as a time in UTC, so that a zone ICU has no
  // name for (POSIX rules from TZ) shows the same time as the day it is on.
  thread_local std::map<std::string, std::unique_ptr<icu::DateFormat>> formats;
  const std::string key = icu::Locale::getDefault().getName();
  auto it = formats.find(key);
  if (it == formats.end()) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icu::Locale::getDefault()));
    if (format) format->setTimeZone(*icu::TimeZone::getGMT());
    it = formats.emplace(key, std::move(format)).first;
  }
  const LocalTime t = calendar.localTimeOf(instant);
  if (!it->second) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", t.hour, t.minute);
    return buf;
  }
  icu::UnicodeString out;
  it->second->format((t.hour * 3600.0 + t.minute * 60.0 + t.second) * 1000.0, out);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

std::string oneLine(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  bool space = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // C1 controls are two bytes in UTF-8 (C2 80 to C2 9F); some terminals obey them too.
    const bool c1 = c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    // U+2028 to U+202E (E2 80 A8 to AE) and U+2066 to U+2069 (E2 81 A6 to A9).
    uint32_t general = 0;
    if (c == 0xE2 && i + 2 < text.size()) {
      const unsigned char second = static_cast<unsigned char>(text[i + 1]);
      const unsigned char third = static_cast<unsigned char>(text[i + 2]);
      if ((second & 0xC0) == 0x80 && (third & 0xC0) == 0x80) general = 0x2000 + ((second & 0x3F) << 6) + (third & 0x3F);
    }
    const bool separator = general == 0x2028 || general == 0x2029;
    const bool bidi = (general >= 0x202A && general <= 0x202E) || (general >= 0x2066 && general <= 0x2069);
    if (c < 0x20 || c == 0x7F || c == ' ' || c1 || separator) {
      if (!space && !flat.empty()) flat.push_back(' ');
      space = true;
      i += c1 ? 1 : separator ? 2 : 0;
    } else if (bidi) {
      flat += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
      space = false;
      i += 2;
    } else {
      flat.push_back(static_cast<char>(c));
      space = false;
    }
  }
  return flat;
}

std::string promptLine(std::string_view prompt, size_t width) {
  std::string flat = oneLine(prompt);
  std::string_view cut = text::prefixCharacters(flat, width);
  if (cut.size() == flat.size()) return flat;
  std::string_view shorter = text::prefixCharacters(flat, width > 1 ? width - 1 : 0);
  return std::string(shorter) + "\xE2\x80\xA6";  // …
}

std::string modelText(const std::optional<std::string>& name) {
  return name ? oneLine(*name) : std::string("(no model name)");
}

std::string plural(int64_t n, const char* one, const char* many) {
  return format::count(n) + " " + (n == 1 ? one : many);
}

std::string costText(const UsageTotals& totals) {
  if (!totals.equivalentUSD) return totals.unpriced ? "unpriced" : format::dollars(Decimal(0));
  std::string text = format::dollars(*totals.equivalentUSD);
  if (totals.estimatedEquivalentUSD) text = "~" + text;
  if (totals.unpriced) text += " + unpriced";
  return text;
}

std::string notPricedText(const ModelTally& tally) {
  std::string text;
  for (const ModelTally::Model& m : tally.unpriced()) {
    text += text.empty() ? "Not priced: " : ", ";
    text += modelText(m.name) + " (" + format::count(m.unpricedTokens) +
            " tokens)";
  }
  return text;
}

std::string creditText(const Receipt& receipt) {
  auto estimate = codexCreditEstimate(receipt);
  if (!estimate) return {};
  static const Decimal kHundredth = Decimal(1).dividedByPowerOfTen(2);
  std::string number = estimate->credits < kHundredth ? "<0.01" : format::number2(estimate->credits);
  std::string text = estimate->partial ? "Partial est. " : "Est. ";
  text += number;
  text += number == "1" ? " credit" : " credits";
  text += " \xC2\xB7 " + format::dollars(estimate->referenceUSD());
  return text;
}

std::string padRight(const std::string& text, size_t width) {
  size_t n = characterCount(text);
  return n >= width ? text : text + std::string(width - n, ' ');
}

std::string padLeft(const std::string& text, size_t width) {
  size_t n = characterCount(text);
  return n >= width ? text : std::string(width - n, ' ') + text;
}

}  // namespace tq::cli

namespace tq::cli {
std::string dayTimeText(Instant instant, const Calendar& calendar) {
  return calendar.dayOf(instant).toString() + " " + padLeft(shortTime(instant, calendar), 8);
}
}  // namespace tq::cli
