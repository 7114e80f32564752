// The locale ICU formats with when a caller names none.
#pragma once

namespace tq {

// ICU reads the C and POSIX locales (the default of containers, CI and
// minimal sessions) as en_US_POSIX, whose amounts read "$ 0.48" and whose
// counts are not grouped. Under them, figures should read as in English:
// this makes en_US the default then, and leaves any other locale alone.
void useEnglishUnderPosixLocale();

}  // namespace tq
