// LineReader: the lines of a byte stream, read a block at a time, so that a
// log of any size costs one block and its longest line in memory, and a line
// longer than a fixed limit costs nothing: it is skipped as it streams past
// and reported as overlong. Lines are split at line feeds only; the last line
// needs none. Every line handed out is followed by at least kPadding readable
// bytes (what the JSON parser reads past a line's end), so lines parse where
// they lie. Not thread-safe; one reader per stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/support/result.h"

namespace tq {

// A stream of bytes that can be read again from its first byte.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into `out`; 0 at the end. A failure ends the stream.
  virtual Expected<size_t> read(char* out, size_t size) = 0;
  // Starts over from the first byte.
  virtual Status restart() = 0;
};

// The bytes of a string that outlives the source.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  Expected<size_t> read(char* out, size_t size) override;
  Status restart() override;

 private:
  std::string_view bytes_;
  size_t offset_ = 0;
};

class LineReader {
 public:
  static constexpr size_t kPadding = 64;
  // Long enough for a row holding a few pasted screenshots; what parsing a
  // line costs is about fourteen times its length, so this bounds memory too.
  static constexpr size_t kDefaultMaxLine = 16u << 20;

  struct Options {
    size_t maxLine = kDefaultMaxLine;
    // When set, reading more than this many bytes stops the stream and
    // leaves the reader `oversized`.
    std::optional<uint64_t> maxBytes;
  };

  enum class State { reading, ended, failed, oversized };

  explicit LineReader(ByteSource& source) : LineReader(source, Options{}) {}
  LineReader(ByteSource& source, Options options);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its line feed, valid until the next call, in
  // `line`; for a line longer than maxLine an empty view and `overlong` set.
  // False once the stream ended, failed or passed maxBytes (see state()).
  bool next(std::string_view& line, bool& overlong);

  // Line number of the line last handed out, counting from 0.
  int64_t lineNumber() const { return lines_ - 1; }
  State state() const { return state_; }
  // Why the stream failed, when it did.
  const std::optional<Error>& error() const { return error_; }
  // Bytes taken from the source since the start (or the last restart).
  uint64_t bytesRead() const { return bytesRead_; }

  // Reads the stream again from its first line.
  Status restart();

 private:
  // Fills the buffer after end_, keeping [begin_, end_); false at the end of
  // the stream or on failure.
  bool fill();

  ByteSource& source_;
  Options options_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;  // usable bytes, not counting the padding
  size_t begin_ = 0;     // first byte not yet handed out
  size_t scanned_ = 0;   // bytes after begin_ known to hold no line feed
  size_t end_ = 0;       // end of the bytes read
  bool atEnd_ = false;   // the source has nothing more
  bool skipping_ = false;  // inside an overlong line
  int64_t lines_ = 0;
  uint64_t bytesRead_ = 0;
  State state_ = State::reading;
  std::optional<Error> error_;
};

}  // namespace tq
