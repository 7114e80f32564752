#include "core/support/json_writer.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <string_view>

#include "core/support/text.h"

namespace tq {
namespace {

// `text` written as a JSON string, then read back by simdjson.
std::string roundTrip(std::string_view text, std::string* written = nullptr) {
  JsonWriter w;
  w.string(text);
  if (written) *written = w.text();
  simdjson::dom::parser parser;
  std::string_view read;
  EXPECT_EQ(parser.parse(w.text()).get_string().get(read), simdjson::SUCCESS) << w.text();
  return std::string(read);
}

// Strings are scanned eight bytes at a time: every byte that must be escaped
// is put at every place of strings up to three words long, among plain and
// non-ASCII text.
TEST(JsonWriterTest, EscapesEveryByteThatNeedsItWhereverItStands) {
  std::string special = "\"\\\x7F";
  for (char c = 0; c < 0x20; ++c) special.push_back(c);
  for (std::string_view filler : {"abcdefgh", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}) {
    for (size_t length = 1; length <= 24; ++length) {
      for (size_t at = 0; at < length; ++at) {
        for (char c : special) {
          std::string text;
          while (text.size() < length) text += filler;
          text.resize(length);
          text[at] = c;
          if (!simdjson::validate_utf8(text.data(), text.size())) continue;  // a cut é
          std::string written;
          ASSERT_EQ(roundTrip(text, &written), text) << "byte " << int(c) << " at " << at << " of " << length;
          for (char w : written) ASSERT_GE(static_cast<unsigned char>(w), 0x20) << written;
        }
      }
    }
  }
}

TEST(JsonWriterTest, WritesShortEscapesAndKeepsBytesThatAreNotText) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text longer than a word", R"("plain text longer than a word")"},
      {"tab\there, \"quoted\" and a \\ at the end\n", R"("tab\there, \"quoted\" and a \\ at the end\n")"},
      {std::string_view("\0\x01\x1F\b\f\r", 6), R"("\u0000\u0001\u001f\b\f\r")"},
      {"caf\xC3\xA9 over eight bytes", "\"caf\xC3\xA9 over eight bytes\""},
  };
  for (const Case& c : cases) {
    JsonWriter w;
    w.string(c.text);
    EXPECT_EQ(w.text(), c.json);
  }
  // Bytes that are not UTF-8 go out in their reversible escaped form, also
  // when the stray byte lies inside a word of plain text.
  const std::string latin1 = "r\xE9sum\xE9 of a longer name";
  EXPECT_EQ(roundTrip(latin1), text::escapeBytes(latin1));
}

}  // namespace
}  // namespace tq
