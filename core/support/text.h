// Unicode text rules shared by the core. All texts are UTF-8. ASCII input
// takes fast paths; everything else goes through ICU.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tq::text {

// White space and line breaks: general categories Zs, Zl, Zp, tab, U+000A to
// U+000D and U+0085. Trims code points of that set at both ends.
std::string_view trimWhitespace(std::string_view s);

// The first `count` user-perceived characters (extended grapheme clusters) of
// `s`. Returns `s` itself when it holds no more than that.
std::string_view prefixCharacters(std::string_view s, size_t count);

// Text order: Unicode code points compared after canonical composition (NFC).
// For ASCII this is byte order. Returns <0, 0 or >0.
int compare(std::string_view a, std::string_view b);
inline bool less(std::string_view a, std::string_view b) { return compare(a, b) < 0; }

// Full Unicode lower-casing (root locale).
std::string lowercase(std::string_view s);

// True when every byte is below 0x80.
bool isAscii(std::string_view s);

// A reversible UTF-8 form of bytes that need not be UTF-8, such as Linux file
// names. Valid UTF-8 without code points U+EF80...U+EFFF comes back as it
// is; otherwise every byte of an ill-formed piece and of such a code point
// becomes U+EF00 + the byte. Equal bytes always give the same text.
std::string escapeBytes(std::string_view bytes);
// The bytes escapeBytes was given: every U+EF80...U+EFFF becomes the byte it
// stands for. Text without those code points comes back as it is.
std::string unescapeBytes(std::string_view text);
// Only the ill-formed pieces of `bytes` escaped as escapeBytes does them;
// well-formed text stays as it is. Makes UTF-8 of text that should have
// been, such as a ledger written with a raw file name in it.
std::string escapeIllFormed(std::string_view bytes);

}  // namespace tq::text
