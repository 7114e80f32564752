/*
 * Runs LineReader over small in-memory sources to pin down how bytes are split into lines, how
 * lines are numbered and how a stream ends. The tests drain a reader and then look at its state,
 * because the end of the lines alone does not tell a finished stream from one stopped by a limit
 * or an error.
 */
#include "core/logs/line_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/logs/trickle_source.h"

namespace tq {
namespace {

// Lines as read, an overlong one as "<overlong>".
std::vector<std::string> readAll(LineReader& reader) {
  std::vector<std::string> out;
  std::string_view line;
  bool overlong = false;
  while (reader.next(line, overlong)) out.push_back(overlong ? "<overlong>" : std::string(line));
  return out;
}

TEST(LineReader, LinesAboveTheLimitAreSkippedWithoutBeingHeld) {
  struct Case {
    std::string data;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n", {"a"}},
      {"0123456789\n", {"0123456789"}},  // exactly the limit
      {"01234567890\nab\n", {"<overlong>", "ab"}},
      {"ab\n01234567890123456789012345\ncd", {"ab", "<overlong>", "cd"}},
      {"ab\n01234567890", {"ab", "<overlong>"}},  // the last line, without a line feed
      {"\n\n0123456789012\n\n", {"", "", "<overlong>", ""}},
  };
  for (const Case& c : cases) {
    // Reads of one byte bring each line feed alone, while a read of 11 holds a full line of 10
    // with its line feed, and the largest takes each case whole.
    for (size_t chunk : {1, 4, 11, 1 << 20}) {
      TrickleSource source(c.data, chunk);
      LineReader reader(source, LineReader::Options{10, std::nullopt});
      EXPECT_EQ(readAll(reader), c.lines) << c.data << " in reads of " << chunk;
      EXPECT_EQ(reader.state(), LineReader::State::ended);
      // Skipped bytes count as well: "01234567890\nab\n" gives 15, although only "ab" is handed
      // out.
      EXPECT_EQ(reader.bytesRead(), c.data.size());
    }
  }
}

TEST(LineReader, LineNumbersCountEveryLine) {
  MemorySource source("a\n\nbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\nc");
  LineReader reader(source, LineReader::Options{10, std::nullopt});
  std::string_view line;
  bool overlong;
  std::vector<int64_t> numbers;
  while (reader.next(line, overlong)) numbers.push_back(reader.lineNumber());
  // Numbers start at 0, and the overlong line takes number 2, so "c" is 3.
  EXPECT_EQ(numbers, (std::vector<int64_t>{0, 1, 2, 3}));
}

TEST(LineReader, AByteLimitStopsTheStreamAsOversized) {
  const std::string data(100, '\n');
  // A limit equal to the 100 bytes of data still ends normally; one byte less does not.
  for (const auto& [limit, state] : {std::pair{uint64_t{99}, LineReader::State::oversized},
                                     std::pair{uint64_t{100}, LineReader::State::ended}}) {
    TrickleSource source(data, 7);
    LineReader reader(source, LineReader::Options{10, limit});
    readAll(reader);
    EXPECT_EQ(reader.state(), state) << limit;
  }
}

TEST(LineReader, AFailingSourceFailsTheStreamAndRestartReadsAgain) {
  // Delivers one complete line, then fails until restarted, so the line before the error must
  // still come out.
  class Failing : public ByteSource {
   public:
    Expected<size_t> read(char* out, size_t size) override {
      if (failed_) return Error::posix(EIO, "read failed");
      failed_ = true;
      out[0] = 'x';
      out[1] = '\n';
      (void)size;
      return size_t{2};
    }
    Status restart() override {
      failed_ = false;
      return okStatus();
    }

   private:
    bool failed_ = false;
  } source;
  LineReader reader(source);
  EXPECT_EQ(readAll(reader), std::vector<std::string>{"x"});
  EXPECT_EQ(reader.state(), LineReader::State::failed);
  ASSERT_TRUE(reader.error());
  EXPECT_EQ(reader.error()->message, "read failed");

  ASSERT_TRUE(reader.restart().ok());
  EXPECT_EQ(reader.state(), LineReader::State::reading);
  EXPECT_EQ(readAll(reader), std::vector<std::string>{"x"});
  // Numbering starts over with the restart; a count carried on would give 1 here.
  EXPECT_EQ(reader.lineNumber(), 0);
}

}  // namespace
}  // namespace tq
