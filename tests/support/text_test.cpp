#include "core/support/text.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tq::text {
namespace {

int sign(int value) { return (value > 0) - (value < 0); }

// Text whose escapes show what a failing case was about.
std::string visible(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool isWithin(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

TEST(TextIsAscii, ChecksEveryByteIncludingTheWordTail) {
  struct Case {
    std::string text;
    bool ascii;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii with \x7F and \t", true},
      {"caf\xC3\xA9", false},
      {std::string(8, 'a') + "\x80", false},           // lone high byte after a full word
      {"\x80" + std::string(15, 'a'), false},          // in the first word
      {std::string(13, 'a') + "\xFF" + "bb", false},   // inside the second word
      {std::string(64, 'z'), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isAscii(c.text), c.ascii) << visible(c.text);
  }
}

TEST(TextTrimWhitespace, TrimsSpaceAndLineBreakCodePointsAtBothEnds) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {" \t\n\v\f\rabc \t\n\v\f\r", "abc"},
      {"  a b\tc  ", "a b\tc"},               // inner white space stays
      {" \t \r\n ", ""},
      {"\xC2\x85x\xC2\x85", "x"},              // U+0085 next line
      {"\xC2\xA0x\xC2\xA0", "x"},              // U+00A0 no-break space (Zs)
      {"\xE1\x9A\x80x\xE3\x80\x80", "x"},      // U+1680 ogham space, U+3000 ideographic space
      {"\xE2\x80\x82\xE2\x80\xAFx\xE2\x81\x9F", "x"},  // U+2002, U+202F, U+205F
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},      // U+2028 line separator, U+2029 paragraph separator
      {"\xE3\x80\x80", ""},                    // a multi-byte space and nothing else
      {" \xC3\xA9 ", "\xC3\xA9"},
      // Not in the set: control characters other than tab..CR, format characters.
      {"\x1F" "a\x1F", "\x1F" "a\x1F"},
      {"\xE2\x80\x8B" "a\xE2\x80\x8B", "\xE2\x80\x8B" "a\xE2\x80\x8B"},  // U+200B zero width space (Cf)
      {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},                          // U+FEFF byte order mark (Cf)
      // Ill-formed UTF-8 is never space, even the trail bytes of a space.
      {" \x85 ", "\x85"},
      {" \xA0x\xA0 ", "\xA0x\xA0"},
      {" \xC2", "\xC2"},                       // U+00A0 cut short
      {"\xE3\x80 ", "\xE3\x80"},               // U+3000 cut short
      {"\xFF \xFE", "\xFF \xFE"},
      {"\xC0\xA0 x", "\xC0\xA0 x"},            // overlong encoding of a space
  };
  for (const Case& c : cases) {
    const std::string_view trimmed = trimWhitespace(c.input);
    EXPECT_EQ(trimmed, c.expected) << visible(c.input);
    EXPECT_TRUE(isWithin(trimmed, c.input)) << visible(c.input);
  }
}

// Every pair of bytes between two spaces, and on its own: nothing may read out
// of bounds, and the result is always a stable piece of the input.
TEST(TextTrimWhitespace, ArbitraryBytesYieldAStableSubrange) {
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string pair{static_cast<char>(first), static_cast<char>(second)};
      for (const std::string& input : {pair, " " + pair + " ", pair + "\xC2", "\xE2\x80" + pair}) {
        const std::string_view trimmed = trimWhitespace(input);
        ASSERT_TRUE(isWithin(trimmed, input)) << visible(input);
        ASSERT_EQ(trimWhitespace(trimmed), trimmed) << visible(input);
      }
    }
  }
}

TEST(TextPrefixCharacters, CountsGraphemeClusters) {
  struct Case {
    const char* label;
    std::string input;
    size_t count;
    std::string expected;
  };
  const std::string thumbsUpMedium = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // U+1F44D U+1F3FD
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6";
  const std::string flagJapan = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";
  const std::string flagFrance = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
  const std::string eAcuteDecomposed = "e\xCC\x81";
  const std::string hangulJamo = "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8";  // U+1100 U+1161 U+11A8: one syllable
  const Case cases[] = {
      {"long ascii", std::string(200, 'a'), 160, std::string(160, 'a')},
      {"ascii count zero", "abc", 0, ""},
      {"ascii exact", "abcd", 4, "abcd"},
      {"ascii crlf is one", "ab\r\ncd", 3, "ab\r\n"},
      {"ascii crlf first", "\r\n\r\nx", 2, "\r\n\r\n"},
      {"ascii lf cr is two", "\n\rxy", 1, "\n"},
      {"ascii cr at end", "abc\r", 3, "abc"},
      {"skin tone", thumbsUpMedium + "x", 1, thumbsUpMedium},
      {"zwj family", family + family + "x", 2, family + family},
      {"flags", flagJapan + flagFrance, 1, flagJapan},
      {"combining mark", eAcuteDecomposed + "xyz", 1, eAcuteDecomposed},
      {"combining mark after ascii", "ab" + eAcuteDecomposed + "c", 3, "ab" + eAcuteDecomposed},
      {"hangul jamo", hangulJamo + hangulJamo, 1, hangulJamo},
      {"cjk", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xA7\xE3\x81\x99", 3,
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"crlf among non-ascii", "\xC3\xA9\r\nx", 2, "\xC3\xA9\r\n"},
      {"non-ascii count zero", "\xC3\xA9\xC3\xA9", 0, ""},
      {"fewer clusters than count", "\xC3\xA9\xC3\xA9\xC3\xA9", 4, "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"ill-formed bytes", "\xFF\xFE" "abc", 2, "\xFF\xFE"},
      {"truncated sequence", "a\xE6\x97" "bcd", 1, "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prefixCharacters(c.input, c.count), c.expected) << c.label;
  }
}

TEST(TextPrefixCharacters, ReturnsTheInputItselfWhenShortEnough) {
  const std::string ascii = "short";
  const std::string accented = "\xC3\xA9t\xC3\xA9";  // 3 clusters in 5 bytes
  for (const auto& [input, count] : {std::pair{&ascii, size_t{5}}, std::pair{&accented, size_t{4}}}) {
    const std::string_view prefix = prefixCharacters(*input, count);
    EXPECT_EQ(prefix.data(), input->data());
    EXPECT_EQ(prefix.size(), input->size());
  }
  EXPECT_EQ(prefixCharacters("", 0), "");
}

// Each thread keeps its own break iterator; interleaved use from several
// threads must not mix up their texts.
TEST(TextPrefixCharacters, IndependentAcrossThreads) {
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"\xC3\xA9" "abcdef", "\xC3\xA9" "ab"},
      {"e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81", "e\xCC\x81" "e\xCC\x81" "e\xCC\x81"},
      {"\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5xyzw", "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5xy"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xA7", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
  };
  std::vector<int> failures(inputs.size(), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < inputs.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Alternate texts within one thread too, so a stale text would show.
        const auto& own = inputs[t];
        const auto& other = inputs[(t + 1) % inputs.size()];
        if (prefixCharacters(own.first, 3) != own.second) ++failures[t];
        if (prefixCharacters(other.first, 3) != other.second) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < inputs.size(); ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(TextCompare, OrdersByCodePointAfterComposition) {
  struct Case {
    std::string a;
    std::string b;
    int expected;
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "a", -1},
      {"abc", "abd", -1},
      {"ab", "abc", -1},
      {"Z", "a", -1},                           // code points, not a collation
      {"z", "\xC3\xA9", -1},                    // U+00E9 sorts after every ASCII letter
      {"e\xCC\x81", "\xC3\xA9", 0},             // e + U+0301 composes to U+00E9
      {"A\xCC\x8A", "\xC3\x85", 0},             // A + ring above
      {"\xE2\x84\xAB", "\xC3\x85", 0},          // U+212B angstrom sign is a singleton
      {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80", 0},  // jamo compose to U+AC00
      {"a\xCC\xA3\xCC\x82", "a\xCC\x82\xCC\xA3", 0},    // marks in either order
      // Decomposed bytes start with 'e' (0x65) but the composed U+00E9 is
      // above U+00E8; comparing uncomposed bytes would get this backwards.
      {"e\xCC\x81", "\xC3\xA8", 1},
      {"e\xCC\x81", "e\xCC\x82", -1},
      {"x" "e\xCC\x81" "b", "x\xC3\xA9" "a", 1},
      // U+FF21 against U+1F600: UTF-16 order would put the surrogate pair first.
      {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80", -1},
      {"\xFF", "\xFF", 0},
      {"\xFF", "a", 1},
      {"e\xCC\x81\xFF", "\xC3\xA9\xFF", 0},     // ill-formed bytes pass through composition
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(compare(c.a, c.b)), c.expected) << visible(c.a) << " vs " << visible(c.b);
    EXPECT_EQ(sign(compare(c.b, c.a)), -c.expected) << visible(c.b) << " vs " << visible(c.a);
    EXPECT_EQ(less(c.a, c.b), c.expected < 0) << visible(c.a) << " vs " << visible(c.b);
  }
}

TEST(TextLowercase, FullMappingInTheRootLocale) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"GPT-5.1-CODEX", "gpt-5.1-codex"},
      {"already lower 123 @[`{", "already lower 123 @[`{"},
      {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},                     // ÀÉ
      {"\xC4\xB0", "i\xCC\x87"},                                   // U+0130 -> i + U+0307
      {"I", "i"},                                                  // not a dotless i
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
      {"\xE1\xBA\x9E", "\xC3\x9F"},                                 // U+1E9E capital sharp s
      {"\xEF\xBC\xA1\xEF\xBC\xA2", "\xEF\xBD\x81\xEF\xBD\x82"},     // fullwidth AB
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                     // Deseret, outside the BMP
      {"Stra\xC3\x9F" "e MODEL", "stra\xC3\x9F" "e model"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lowercase(c.input), c.expected) << visible(c.input);
  }
}

TEST(TextLowercase, IgnoresTheProcessDefaultLocale) {
  const icu::Locale saved = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  // Turkish rules would give a dotless i and drop the dot above.
  EXPECT_EQ(lowercase("I\xC3\x89"), "i\xC3\xA9");
  EXPECT_EQ(lowercase("\xC4\xB0"), "i\xCC\x87");
  icu::Locale::setDefault(saved, status);
}

TEST(TextLowercase, KeepsIllFormedBytes) {
  const std::string lowered = lowercase("A\xFF\xC3\x89\xC3");
  EXPECT_EQ(lowered, "a\xFF\xC3\xA9\xC3") << visible(lowered);
}

// File names on Linux are bytes; identifiers and JSON text made from them
// must be UTF-8 and lead back to the same bytes.
TEST(TextEscapeBytes, KeepsUtf8AndEscapesEverythingElseReversibly) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/ada/.codex/sessions/a.jsonl", "/home/ada/.codex/sessions/a.jsonl"},
      {"/home/j\xC3\xBCrgen/caf\xC3\xA9", "/home/j\xC3\xBCrgen/caf\xC3\xA9"},
      {"", ""},
      // Latin-1 bytes, a cut sequence at the end, a surrogate, an overlong form.
      {"j\xFCrgen", "j\xEE\xBF\xBCrgen"},
      {"a\xC3", "a\xEE\xBF\x83"},
      {"\xED\xA0\x80", "\xEE\xBF\xAD\xEE\xBE\xA0\xEE\xBE\x80"},
      {"\xC0\xAF", "\xEE\xBF\x80\xEE\xBE\xAF"},
      // Escape code points themselves are escaped, byte by byte, so that
      // unescaping never mistakes them for escapes; but only in text that
      // needs escaping at all, so UTF-8 always stays as it is.
      {"\xEE\xBE\x80", "\xEE\xBF\xAE\xEE\xBE\xBE\xEE\xBE\x80"},
      {"\xEE\xBE\x80\xFF", "\xEE\xBF\xAE\xEE\xBE\xBE\xEE\xBE\x80\xEE\xBF\xBF"},
  };
  for (const auto& [bytes, escaped] : cases) {
    EXPECT_EQ(escapeBytes(bytes), escaped) << visible(bytes);
    if (escaped != bytes) {
      EXPECT_EQ(unescapeBytes(escaped), bytes) << visible(bytes);
    }
    EXPECT_EQ(escapeIllFormed(escaped), escaped) << visible(bytes);
  }

  // Any bytes at all: the escaped form is UTF-8 and leads back to them.
  std::mt19937 random(11);
  for (int n = 0; n < 2000; ++n) {
    std::string bytes(random() % 12, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 4 == 0 ? 0xEE : 0x7E + random() % 0x82);
    const std::string escaped = escapeBytes(bytes);
    EXPECT_EQ(escapeIllFormed(escaped), escaped) << visible(bytes);
    EXPECT_EQ(unescapeBytes(escaped), bytes) << visible(bytes);
  }
}

TEST(TextEscapeBytes, IllFormedOnlyLeavesWellFormedTextAlone) {
  EXPECT_EQ(escapeIllFormed("{\"p\":\"j\xFCrgen\",\"q\":\"\xEE\xBE\x80\"}"),
            "{\"p\":\"j\xEE\xBF\xBCrgen\",\"q\":\"\xEE\xBE\x80\"}");
}

}  // namespace
}  // namespace tq::text
