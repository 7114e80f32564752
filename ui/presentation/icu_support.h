// Small ICU glue shared by the presentation texts. Internal to ui/presentation.
#pragma once

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <string>

namespace tq::ui::detail {

// createCanonical also takes the POSIX names a desktop hands over
// ("de_DE.UTF-8") and BCP 47 tags ("de-DE"); "" is the process default.
inline icu::Locale localeFor(const std::string& name) {
  return name.empty() ? icu::Locale::getDefault() : icu::Locale::createCanonical(name.c_str());
}

inline std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Formats the exact decimal text, so no binary rounding can show; `fallback`
// when ICU refuses.
inline std::string formatDecimalText(const icu::number::LocalizedNumberFormatter& formatter,
                                     const std::string& text, const std::string& fallback) {
  UErrorCode status = U_ZERO_ERROR;
  icu::number::FormattedNumber formatted =
      formatter.formatDecimal(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
  if (U_FAILURE(status)) return fallback;
  icu::UnicodeString s = formatted.toString(status);
  if (U_FAILURE(status)) return fallback;
  return toUtf8(s);
}

}  // namespace tq::ui::detail
