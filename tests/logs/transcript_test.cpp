/*
 * Follows log data from raw bytes to typed values. A source feeds a LineReader, a Transcript turns
 * its lines into rows or counts them as malformed, and the lookup functions and Fields read
 * members out of a row's JSON object. One Row is filled again by each call, so whatever a test
 * wants to keep is copied out first. The last tests resolve the log folders from environment
 * variables, which ScopedEnv changes and puts back.
 */
#include "core/logs/transcript.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/logs/log_locations.h"
#include "core/logs/object_members.h"
#include "tests/logs/trickle_source.h"

namespace tq {
namespace {

constexpr const char* kLine = R"({"timestamp":"2025-01-31T12:34:56.789Z","n":1})";

struct Rows {
  std::vector<int64_t> indexes;
  std::vector<std::string> lines;
  int64_t malformed = 0;
};

// The rows of `data`, read `chunk` bytes at a time.
Rows rowsOf(std::string_view data, size_t chunk = 1u << 20, size_t maxLine = LineReader::kDefaultMaxLine) {
  TrickleSource source(data, chunk);
  LineReader lines(source, LineReader::Options{maxLine, std::nullopt});
  Transcript transcript(lines);
  Rows rows;
  Transcript::Row row;
  while (transcript.next(row)) {
    rows.indexes.push_back(row.index);
    // Makes a string of its own, since the next call fills the same row again.
    rows.lines.emplace_back(row.line);
  }
  // Rules out that rows are missing because the reader stopped early.
  EXPECT_EQ(lines.state(), LineReader::State::ended);
  // Taken after the loop, as the count grows while lines are read and bad lines may follow the
  // last row.
  rows.malformed = transcript.malformed();
  return rows;
}

TEST(Transcript, SplitsAtLineFeedsAndCountsOnlyUndecodableLines) {
  struct Case {
    std::string data;
    std::vector<int64_t> rows;
    int64_t malformed;
  };
  const std::string line = kLine;
  // In the fourth case the lines are a row, a blank, a bad one and a row, so the rows have indexes
  // 0 and 3 and one line is malformed. Valid JSON that is not an object counts as malformed too:
  // an array, a text, a number and null give 4, and the row after them has index 4.
  const Case cases[] = {
      {"", {}, 0},
      {"\n\n", {}, 0},
      {" \t\r\n  \r", {}, 0},
      // Every line counts towards the index, blank and bad ones included.
      {line + "\n\nnot json\n", {0}, 1},
      {line + "\n\nnot json\n" + line, {0, 3}, 1},
      {line + "\r\n" + line + "\r", {0, 1}, 0},
      {"  " + line + " \t", {0}, 0},
      {"[1,2]\n\"text\"\n42\nnull\n" + line, {4}, 4},
      // A form feed is not JSON white space, so the line is not blank.
      {"\f\n" + line, {1}, 1},
      // Usable JSON without a usable timestamp is dropped, not counted.
      {R"({"n":1})" "\n" R"({"timestamp":5})" "\n" R"({"timestamp":"2025-01-31 12:34:56Z"})", {}, 0},
      // A line cut off while being written.
      {line + "\n" + line.substr(0, 20), {0}, 1},
      // A byte-order mark opening a line is skipped; anywhere else it is not JSON.
      {"\xEF\xBB\xBF" + line + "\n\xEF\xBB\xBF" + line, {0, 1}, 0},
      {"\xEF\xBB\xBF\n\xEF\xBB\xBF \r\n", {}, 0},
      {" \xEF\xBB\xBF" + line + "\n\xEF\xBB\xBF\xEF\xBB\xBF" + line, {}, 2},
  };
  for (const Case& c : cases) {
    // Reads of one byte split "\r\n" and the three bytes of a byte-order mark between reads; the
    // result must not depend on that.
    for (size_t chunk : {1, 7, 1 << 20}) {
      const Rows rows = rowsOf(c.data, chunk);
      EXPECT_EQ(rows.indexes, c.rows) << c.data << " in reads of " << chunk;
      EXPECT_EQ(rows.malformed, c.malformed) << c.data << " in reads of " << chunk;
    }
  }
}

// The JSON parser refuses integers beyond 64 bits, but a log line holding
// one is still a row; the number reads as no count and no value.
TEST(Transcript, IntegersBeyond64BitsReadAsNoValue) {
  struct Case {
    std::string members;
    bool row;
  };
  // The edges are those of the 64-bit types: 18446744073709551615 is the largest unsigned value
  // and the same number ending in 6 is one too many, while -9223372036854775808 is the smallest
  // signed value and the one ending in 9 is one too low. Long digit runs inside strings are no
  // numbers and must not be taken for them.
  const Case cases[] = {
      {R"("big":99999999999999999999)", true},
      {R"("big":-9223372036854775809,"list":[1,123456789012345678901234567890,{"x":-1}])", true},
      {R"("big":18446744073709551616,"s":"99999999999999999999 \" 99999999999999999999")", true},
      // Numbers the parser takes as they are.
      {R"("big":18446744073709551615,"small":-9223372036854775808,"real":99999999999999999999.5)", true},
      // Still not JSON that can be read.
      {R"("big":1e400)", false},
      {R"("big":099999999999999999999)", false},
      {R"("big":99999999999999999999,})", false},
  };
  for (const Case& c : cases) {
    // "n" comes after the members under test, so reading it back as 3 shows that the rest of the
    // line survived the large number.
    const std::string data = R"({"timestamp":"2025-01-31T12:34:56Z",)" + c.members + R"(,"n":3})";
    MemorySource source(data);
    LineReader lines(source);
    Transcript t(lines);
    Transcript::Row row;
    ASSERT_EQ(t.next(row), c.row) << c.members;
    EXPECT_EQ(t.malformed(), c.row ? 0 : 1) << c.members;
    if (!c.row) continue;
    EXPECT_EQ(lookup::count(row.value, "n"), 3) << c.members;
    // This holds for 18446744073709551615 as well, which the parser accepts, because count takes
    // nothing above a trillion.
    EXPECT_EQ(lookup::count(row.value, "big"), std::nullopt) << c.members;
    EXPECT_FALSE(lookup::flag(row.value, "big")) << c.members;
    EXPECT_TRUE(lookup::has(row.value, "big")) << c.members;
  }
  // The value of "s" ends in an escaped backslash, so the quote after it closes the string. Taking
  // that quote for an escaped one would shift every string after it and make the digits of "t"
  // look like a bare number.
  const std::string quoted =
      R"({"timestamp":"2025-01-31T12:34:56Z","big":-99999999999999999999,"s":"x\\","t":"99999999999999999999"})";
  MemorySource source(quoted);
  LineReader lines(source);
  Transcript t(lines);
  Transcript::Row row;
  ASSERT_TRUE(t.next(row));
  EXPECT_EQ(lookup::text(row.value, "s"), "x\\");
  EXPECT_EQ(lookup::text(row.value, "t"), "99999999999999999999");
}

TEST(Transcript, AcceptsTimestampsWithAZoneOnly) {
  struct Case {
    const char* stamp;
    bool accepted;
  };
  const Case cases[] = {
      {"2025-01-31T12:34:56Z", true},
      {"2025-01-31T12:34:56.5+02:00", true},
      {"2025-01-31T12:34:56.789Z", true},
      {"2025-01-31 12:34:56Z", false},
      {"2025-01-31T12:34:56", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const Rows rows = rowsOf(std::string(R"({"timestamp":")") + c.stamp + "\"}");
    EXPECT_EQ(rows.indexes.size(), c.accepted ? 1u : 0u) << c.stamp;
    // A refused timestamp drops the row but leaves the malformed count alone, as the line itself
    // decodes.
    EXPECT_EQ(rows.malformed, 0) << c.stamp;
  }
  MemorySource source(R"({"timestamp":"2025-01-31T12:34:56.5+02:00"})");
  LineReader lines(source);
  Transcript t(lines);
  Transcript::Row row;
  ASSERT_TRUE(t.next(row));
  // 12:34:56.5 at two hours ahead of UTC is 10:34:56.5 in UTC; the fraction has to survive the
  // conversion.
  EXPECT_EQ(row.date, *parseIso8601("2025-01-31T10:34:56.5Z"));
}

// Small rows share the thread's parser, large ones get one of their own,
// and lines beyond the line limit are skipped and counted: whatever the mix
// and however the reads cut it, each row reads back exactly.
TEST(Transcript, RowsOfEverySizeKeepTheirContent) {
  // Lies between the two largest text sizes below, so texts of 1200000 come back as rows and those
  // of 1600000 are skipped.
  constexpr size_t kMaxLine = 1500000;
  std::vector<std::string> texts;
  std::string data;
  int64_t overlong = 0;
  for (int i = 0; i < 300; ++i) {
    // The first condition that fits decides: 5 gives 1200000, 7 gives 1600000 although it is also
    // a multiple of 7, 14 gives 30000, and 25 gives 925 % 900 = 25. Up to 299 the second condition
    // fits 7, 96, 185 and 274, which makes four overlong lines and 296 rows.
    const size_t size = i % 97 == 5 ? 1200000 : i % 89 == 7 ? 1600000 : i % 7 == 0 ? 30000 : static_cast<size_t>(i * 37 % 900);
    texts.push_back(std::string(size, static_cast<char>('a' + i % 26)));
    data += R"({"timestamp":"2025-01-31T12:34:56Z","n":)" + std::to_string(i) + R"(,"text":")" + texts.back() + "\"}\n";
    // Compares the text alone, while the limit applies to the whole line. That works because no
    // size is close enough to the limit for the JSON around it to matter.
    if (size > kMaxLine) ++overlong;
  }
  ASSERT_GT(overlong, 0);
  // Small reads cut the 30000-byte texts several times; a read of 1048576 bytes can hold many
  // small lines but not a whole text of 1200000.
  for (size_t chunk : {size_t{4093}, size_t{1} << 20}) {
    TrickleSource source(data, chunk);
    LineReader lines(source, LineReader::Options{kMaxLine, std::nullopt});
    Transcript t(lines);
    Transcript::Row row;
    int64_t rows = 0;
    while (t.next(row)) {
      ++rows;
      // "n" is the position at which the line was written, so this fails if a skipped line does
      // not take up an index.
      EXPECT_EQ(lookup::count(row.value, "n"), row.index);
      EXPECT_EQ(lookup::text(row.value, "text"), texts[row.index]) << row.index;
      EXPECT_TRUE(row.line.starts_with(R"({"timestamp")"));
    }
    EXPECT_EQ(rows + overlong, 300);
    EXPECT_EQ(t.malformed(), overlong);
  }
}

// A line kept by a reader decodes again to the same row.
TEST(Transcript, KeptLinesDecodeAgain) {
  const std::string data = std::string(kLine) + "\nnot json\n";
  const Rows rows = rowsOf(data);
  ASSERT_EQ(rows.lines.size(), 1u);
  // Transcript needs a reader to be built, but decode works on the line it is given, so an empty
  // source will do.
  MemorySource none("");
  LineReader lines(none);
  Transcript t(lines);
  Transcript::Row row;
  // simdjson may read past the end of its input, so a kept line needs readable bytes behind it.
  // The view passed to decode ends before the padding, which therefore is not part of the line.
  const std::string padding(LineReader::kPadding, ' ');
  const std::string kept = rows.lines[0] + padding;
  // The index is the caller's: 9 comes back although this transcript has read no lines.
  ASSERT_TRUE(t.decode(std::string_view(kept).substr(0, rows.lines[0].size()), 9, row));
  EXPECT_EQ(row.index, 9);
  const std::string bad = "not json" + padding;
  EXPECT_FALSE(t.decode(std::string_view(bad).substr(0, 8), 3, row));
  // Decoding the good line again shows that a failed decode leaves the transcript and the row
  // usable.
  ASSERT_TRUE(t.decode(std::string_view(kept).substr(0, rows.lines[0].size()), 9, row));
  EXPECT_EQ(lookup::count(row.value, "n"), 1);
}

// The object {"v": <json>} as the lookups see it.
class LookupTest : public ::testing::Test {
 protected:
  simdjson::dom::object object(const std::string& json) {
    // A simdjson object points into its parser, and the next parse overwrites it. With a parser
    // for each call, objects from earlier calls stay valid.
    documents_.push_back(std::make_unique<simdjson::dom::parser>());
    simdjson::dom::object o;
    EXPECT_FALSE(documents_.back()->parse("{\"v\":" + json + "}").get(o)) << json;
    return o;
  }

  // Shared by successive parses, so an object from it is good only until the next one.
  simdjson::dom::parser parser_;

 private:
  // Lives as long as the test, and so do the objects handed out. The pointers keep each parser in
  // place when the vector grows.
  std::vector<std::unique_ptr<simdjson::dom::parser>> documents_;
};

TEST_F(LookupTest, CountTakesWholeNumbersUpToATrillionOnly) {
  // The value decides, not the spelling: 3.0 and 1e12 are whole numbers and pass, while
  // 1000000000001 is one above the limit. A number in quotes is text and gives no count.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"3", 3},
      {"3.0", 3},
      {"0", 0},
      {"1000000000000", 1000000000000},
      {"1e12", 1000000000000},
      {"3.5", std::nullopt},
      {"-1", std::nullopt},
      {"1e13", std::nullopt},
      {"1000000000001", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"true", std::nullopt},
      {"\"3\"", std::nullopt},
      {"null", std::nullopt},
      {"[3]", std::nullopt},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(lookup::count(object(json), "v"), expected) << json;
  EXPECT_EQ(lookup::count(object("1"), "missing"), std::nullopt);
}

TEST_F(LookupTest, FlagIsTrueForTrueAndTheNumberOneOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"true", true}, {"1", true},       {"1.0", true},  {"false", false}, {"0", false},
      {"2", false},   {"\"true\"", false}, {"null", false}, {"{}", false},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(lookup::flag(object(json), "v"), expected) << json;
  EXPECT_FALSE(lookup::flag(object("true"), "missing"));
}

TEST_F(LookupTest, TextObjectAndPresenceDistinguishTypes) {
  // Texts come back with escapes resolved, here a real line feed. An empty text is still a text,
  // unlike a number or null, which give nullopt.
  EXPECT_EQ(lookup::text(object("\"a\\nb\""), "v"), "a\nb");
  EXPECT_EQ(lookup::text(object("\"\""), "v"), "");
  EXPECT_EQ(lookup::text(object("1"), "v"), std::nullopt);
  EXPECT_EQ(lookup::text(object("null"), "v"), std::nullopt);
  EXPECT_TRUE(lookup::object(object("{}"), "v"));
  EXPECT_FALSE(lookup::object(object("[]"), "v"));
  EXPECT_FALSE(lookup::object(object("null"), "v"));
  // Null is a value: the key is there.
  EXPECT_TRUE(lookup::has(object("null"), "v"));
  EXPECT_FALSE(lookup::has(object("null"), "w"));
}

// The position in this list is the index that Fields takes, so 2 stands for "type". "ab" and "ba"
// have the same length and letters and differ only in order.
constexpr std::string_view kFieldList[] = {"ab", "ba", "type", "n", "nested"};
constexpr KeySet kFields(kFieldList);

// One walk over an object finds what a lookup per key would find.
TEST_F(LookupTest, FieldsFindWhatLookupsFind) {
  const char* cases[] = {
      R"({"ab":"x","ba":"y","type":"t","n":3,"nested":{"k":1}})",
      R"({"ba":"y","ab":"x","ab":"second","n":"text","n":4})",  // the first occurrence counts
      R"({"abc":"x","a":"y","TYPE":"t","other":1})",            // no key of the set
      R"({})",
  };
  for (const char* json : cases) {
    simdjson::dom::object o;
    ASSERT_FALSE(parser_.parse(std::string(json)).get(o)) << json;
    const Fields<std::size(kFieldList)> fields(o, kFields);
    for (size_t k = 0; k < std::size(kFieldList); ++k) {
      EXPECT_EQ(fields.text(k), lookup::text(o, kFieldList[k])) << json << " " << kFieldList[k];
      EXPECT_EQ(fields.count(k), lookup::count(o, kFieldList[k])) << json << " " << kFieldList[k];
      // Compares only whether an object was found, as simdjson objects have no equality of their
      // own.
      EXPECT_EQ(fields.nested(k).has_value(), lookup::object(o, kFieldList[k]).has_value()) << json;
      EXPECT_EQ(fields.value(k).has_value(), lookup::has(o, kFieldList[k])) << json;
    }
  }
  // Without an object the fields are simply empty, so a caller need not treat that case apart.
  const Fields<std::size(kFieldList)> none(std::nullopt, kFields);
  EXPECT_FALSE(none.value(0));
}

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before the change, because setenv may invalidate the pointer that getenv returned.
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // A variable that was unset is removed again rather than set to "", since the two are
    // different states. Nested scopes unwind in reverse order, so the outermost one restores the
    // first value.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the old value a second time, possibly after a later change.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LogLocations, RootsComeFromTheEnvironmentOrTheHomeFolder) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  const std::string root = "/tmp/tq-home";
  // Set before standard() is called, as the defaults and a leading "~" are resolved against it.
  ScopedEnv home("HOME", root);
  struct Case {
    std::optional<std::string> value;
    std::filesystem::path expected;
  };
  // An unset and an empty variable both give the default folder. " /spaced" begins with a space,
  // which makes it a relative path, so it ends up below the current folder. "~root/x" takes the
  // home of the user root instead of HOME and expects that to be /root.
  const Case cases[] = {
      {std::nullopt, root + "/.codex"},
      {"", root + "/.codex"},
      {"~", root},
      {"~/alt", root + "/alt"},
      {"/var/logs/codex", "/var/logs/codex"},
      {"relative/dir", cwd / "relative/dir"},
      // Used as given: no trimming, no splitting.
      {" /spaced", cwd / " /spaced"},
      {"/a:/b", "/a:/b"},
      {"~root/x", "/root/x"},
      // An unknown user is left alone, like a shell does.
      {"~no-such-user-tq/x", cwd / "~no-such-user-tq/x"},
  };
  for (const Case& c : cases) {
    // Both variables get the same value and are put back before the next case starts.
    ScopedEnv codex("CODEX_HOME", c.value);
    ScopedEnv claude("CLAUDE_CONFIG_DIR", c.value);
    LogLocations locations = LogLocations::standard();
    EXPECT_EQ(locations.codex, c.expected) << c.value.value_or("(unset)");
    std::filesystem::path claudeExpected = c.expected;
    // Only the default folder differs between the two roots, so the table holds the one for codex
    // and this line replaces it.
    if (!c.value || c.value->empty()) claudeExpected = root + "/.claude";
    EXPECT_EQ(locations.claude, claudeExpected) << c.value.value_or("(unset)");
  }
}

TEST(LogLocations, EachRootFollowsItsOwnVariable) {
  ScopedEnv home("HOME", "/tmp/tq-home");
  ScopedEnv codex("CODEX_HOME", "/c");
  ScopedEnv claude("CLAUDE_CONFIG_DIR", std::nullopt);
  LogLocations locations = LogLocations::standard();
  EXPECT_EQ(locations.codex, "/c");
  // Setting CODEX_HOME must not move this root, which falls back to the home folder by itself.
  EXPECT_EQ(locations.claude, "/tmp/tq-home/.claude");
}

}  // namespace
}  // namespace tq
