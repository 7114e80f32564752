#include "core/support/text.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace tq::text {
namespace {

bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// `c` is negative for ill-formed UTF-8, which must never count as space.
bool isSpace(UChar32 c) {
  if (c < 0) return false;
  if (c < 0x80) return isAsciiSpace(static_cast<unsigned char>(c));
  if (c == 0x85) return true;
  switch (u_charType(c)) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

// ICU takes lengths and returns offsets as int32_t. Texts beyond that are far
// outside anything a log holds; they get the byte-wise fallbacks.
bool fitsIcu(std::string_view s) { return s.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()); }

icu::StringPiece piece(std::string_view s) {
  return icu::StringPiece(s.data(), static_cast<int32_t>(s.size()));
}

int sign(int value) { return (value > 0) - (value < 0); }

int compareBytes(std::string_view a, std::string_view b) { return sign(a.compare(b)); }

// Creating a character break iterator loads rule data and costs far more than
// one prompt's worth of work, so each thread keeps its own (they are not
// thread-safe to share).
struct GraphemeBreaker {
  std::unique_ptr<icu::BreakIterator> iterator;
  UText text = UTEXT_INITIALIZER;

  GraphemeBreaker() {
    UErrorCode status = U_ZERO_ERROR;
    iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) iterator.reset();
  }
  ~GraphemeBreaker() {
    iterator.reset();
    utext_close(&text);
  }
  GraphemeBreaker(const GraphemeBreaker&) = delete;
  GraphemeBreaker& operator=(const GraphemeBreaker&) = delete;
};

GraphemeBreaker& threadBreaker() {
  thread_local GraphemeBreaker breaker;
  return breaker;
}

// Used only if ICU cannot give a break iterator: whole code points at least
// keep the cut from landing inside a UTF-8 sequence.
std::string_view codePointPrefix(std::string_view s, size_t count) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  size_t i = 0;
  for (size_t seen = 0; seen < count && i < s.size(); ++seen) {
    const int32_t window = static_cast<int32_t>(std::min<size_t>(U8_MAX_LENGTH, s.size() - i));
    int32_t next = 0;
    U8_FWD_1(bytes + i, next, window);
    i += static_cast<size_t>(next);
  }
  return s.substr(0, i);
}

// Only CR LF joins ASCII bytes into one cluster; every other ASCII byte is a
// cluster of its own.
std::string_view asciiPrefix(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t seen = 0; seen < count && i < s.size(); ++seen) {
    i += (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
  }
  return s.substr(0, i);
}

// Fails only when ICU itself is unusable: ill-formed bytes pass through
// composition unchanged rather than raising an error.
bool normalizeNfc(std::string_view s, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !fitsIcu(s)) return false;
  out.clear();
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
  nfc->normalizeUTF8(0, piece(s), sink, nullptr, status);
  return U_SUCCESS(status);
}

bool isNfc(std::string_view s) {
  if (isAscii(s)) return true;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !fitsIcu(s)) return false;
  const bool normalized = nfc->isNormalizedUTF8(piece(s), status);
  return U_SUCCESS(status) && normalized;
}

}  // namespace

bool isAscii(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & kHighBits) return false;
  }
  for (; n > 0; ++p, --n) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  }
  return true;
}

std::string_view trimWhitespace(std::string_view s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  // ICU's UTF-8 macros index with int32_t; decoding through a window of one
  // sequence's maximum length keeps texts of any size safe.
  constexpr size_t kMaxSequence = U8_MAX_LENGTH;

  size_t begin = 0;
  while (begin < s.size()) {
    if (bytes[begin] < 0x80) {
      if (!isAsciiSpace(bytes[begin])) break;
      ++begin;
      continue;
    }
    const int32_t window = static_cast<int32_t>(std::min(kMaxSequence, s.size() - begin));
    int32_t next = 0;
    UChar32 c;
    U8_NEXT(bytes + begin, next, window, c);
    if (!isSpace(c)) break;
    begin += static_cast<size_t>(next);
  }

  size_t end = s.size();
  while (end > begin) {
    if (bytes[end - 1] < 0x80) {
      if (!isAsciiSpace(bytes[end - 1])) break;
      --end;
      continue;
    }
    const size_t windowStart = end - std::min(kMaxSequence, end - begin);
    int32_t previous = static_cast<int32_t>(end - windowStart);
    UChar32 c;
    U8_PREV(bytes + windowStart, 0, previous, c);
    if (!isSpace(c)) break;
    end = windowStart + static_cast<size_t>(previous);
  }

  return s.substr(begin, end - begin);
}

std::string_view prefixCharacters(std::string_view s, size_t count) {
  // A cluster holds at least one byte, so this many bytes cannot exceed `count`.
  if (s.size() <= count) return s;
  if (count == 0) return s.substr(0, 0);
  if (isAscii(s)) return asciiPrefix(s, count);

  GraphemeBreaker& breaker = threadBreaker();
  if (!breaker.iterator || !fitsIcu(s)) return codePointPrefix(s, count);

  UErrorCode status = U_ZERO_ERROR;
  utext_openUTF8(&breaker.text, s.data(), static_cast<int64_t>(s.size()), &status);
  if (U_FAILURE(status)) return codePointPrefix(s, count);
  breaker.iterator->setText(&breaker.text, status);
  if (U_FAILURE(status)) return codePointPrefix(s, count);

  int32_t boundary = breaker.iterator->first();
  for (size_t seen = 0; seen < count; ++seen) {
    const int32_t next = breaker.iterator->next();
    if (next == icu::BreakIterator::DONE) return s;
    boundary = next;
  }
  // Native indexes of a UTF-8 UText are byte offsets.
  return s.substr(0, static_cast<size_t>(boundary));
}

int compare(std::string_view a, std::string_view b) {
  const bool aNfc = isNfc(a);
  const bool bNfc = isNfc(b);
  if (aNfc && bNfc) return compareBytes(a, b);

  // UTF-8 byte order is code point order, so the composed forms compare as bytes.
  std::string aComposed;
  std::string bComposed;
  if (!aNfc && !normalizeNfc(a, aComposed)) return compareBytes(a, b);
  if (!bNfc && !normalizeNfc(b, bComposed)) return compareBytes(a, b);
  return compareBytes(aNfc ? a : std::string_view(aComposed), bNfc ? b : std::string_view(bComposed));
}

std::string lowercase(std::string_view s) {
  if (isAscii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }

  if (!fitsIcu(s)) return std::string(s);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
  UErrorCode status = U_ZERO_ERROR;
  // "" selects the root locale; nullptr would pick up the process default
  // and make Turkish or Lithuanian machines lower-case differently.
  icu::CaseMap::utf8ToLower("", 0, piece(s), sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

}  // namespace tq::text

namespace tq::text {
namespace {

// Byte b (0x80...0xFF) stands as U+EF00 + b, encoded EE BE|BF 80...BF.
constexpr unsigned char kEscapeLead = 0xEE;
constexpr UChar32 kEscapeFirst = 0xEF80;
constexpr UChar32 kEscapeLast = 0xEFFF;

void appendEscapedByte(std::string& out, unsigned char b) {
  out.push_back(static_cast<char>(kEscapeLead));
  out.push_back(static_cast<char>(0xBE | (b >> 6 & 1)));
  out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
}

// Calls `visit(begin, length, c)` for each code point of `s`, with c
// negative for each ill-formed piece.
template <class Visit>
void forEachCodePoint(std::string_view s, Visit visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  size_t at = 0;
  while (at < s.size()) {
    if (bytes[at] < 0x80) {
      visit(at, size_t{1}, static_cast<UChar32>(bytes[at]));
      ++at;
      continue;
    }
    // A window of one sequence's length keeps ICU's int32_t offsets small.
    const int32_t window = static_cast<int32_t>(std::min<size_t>(U8_MAX_LENGTH, s.size() - at));
    int32_t next = 0;
    UChar32 c;
    U8_NEXT(bytes + at, next, window, c);
    visit(at, static_cast<size_t>(next), c);
    at += static_cast<size_t>(next);
  }
}

// `bytes` with every ill-formed piece escaped, and with every code point of
// the escape block too when `escapeBlock` is set.
std::string escape(std::string_view bytes, bool escapeBlock) {
  auto needsEscape = [escapeBlock](UChar32 c) {
    return c < 0 || (escapeBlock && c >= kEscapeFirst && c <= kEscapeLast);
  };
  bool plain = true;
  forEachCodePoint(bytes, [&](size_t, size_t, UChar32 c) {
    if (needsEscape(c)) plain = false;
  });
  if (plain) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 3);
  forEachCodePoint(bytes, [&](size_t begin, size_t length, UChar32 c) {
    if (needsEscape(c)) {
      for (size_t i = begin; i < begin + length; ++i) appendEscapedByte(out, static_cast<unsigned char>(bytes[i]));
    } else {
      out.append(bytes.substr(begin, length));
    }
  });
  return out;
}

}  // namespace

std::string escapeBytes(std::string_view bytes) { return escape(bytes, true); }

std::string escapeIllFormed(std::string_view bytes) { return escape(bytes, false); }

std::string unescapeBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at = text.find(static_cast<char>(kEscapeLead)); at != std::string_view::npos;
       at = text.find(static_cast<char>(kEscapeLead), at + 1)) {
    if (at + 2 >= text.size()) break;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    const auto third = static_cast<unsigned char>(text[at + 2]);
    if ((second != 0xBE && second != 0xBF) || (third & 0xC0) != 0x80) continue;
    out.append(text.substr(copied, at - copied));
    out.push_back(static_cast<char>(0x80 | (second & 1) << 6 | (third & 0x3F)));
    copied = at + 3;
    at += 2;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace tq::text
