/*
 * Changes ICU's process-wide default only on an exact name match, so a repeated call changes
 * nothing.
 */
#include "core/support/default_locale.h"

#include <unicode/locid.h>

#include <cstring>

namespace tq {

void useEnglishUnderPosixLocale() {
  if (std::strcmp(icu::Locale::getDefault().getName(), "en_US_POSIX") != 0) return;
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
}

}  // namespace tq
