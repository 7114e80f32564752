#include "core/logs/line_reader.h"

#include <algorithm>
#include <cstring>

namespace tq {

namespace {

// Bytes asked of the source at a time; a line longer than the buffer grows
// it, up to the line limit.
constexpr size_t kBlock = 1u << 20;

}  // namespace

Expected<size_t> MemorySource::read(char* out, size_t size) {
  const size_t n = std::min(size, bytes_.size() - offset_);
  if (n) std::memcpy(out, bytes_.data() + offset_, n);
  offset_ += n;
  return n;
}

Status MemorySource::restart() {
  offset_ = 0;
  return okStatus();
}

LineReader::LineReader(ByteSource& source, Options options) : source_(source), options_(options) {}

Status LineReader::restart() {
  Status restarted = source_.restart();
  begin_ = scanned_ = end_ = 0;
  atEnd_ = skipping_ = false;
  lines_ = 0;
  bytesRead_ = 0;
  error_.reset();
  state_ = restarted.ok() ? State::reading : State::failed;
  if (!restarted.ok()) error_ = restarted.error();
  return restarted;
}

bool LineReader::fill() {
  char* base = buffer_.get();
  if (begin_ > 0) {
    std::memmove(base, base + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    // A partial line never passes maxLine (it is dropped first), so a buffer
    // of maxLine + 1 bytes always has room left.
    const size_t grown = capacity_ == 0 ? kBlock : std::min(capacity_ * 2, options_.maxLine + 1);
    std::unique_ptr<char[]> bigger(new char[grown + kPadding]);
    if (end_) std::memcpy(bigger.get(), base, end_);
    std::memset(bigger.get() + grown, ' ', kPadding);
    buffer_ = std::move(bigger);
    capacity_ = grown;
    base = buffer_.get();
  }
  Expected<size_t> n = source_.read(base + end_, capacity_ - end_);
  if (!n.ok()) {
    state_ = State::failed;
    error_ = n.error();
    return false;
  }
  if (*n == 0) {
    atEnd_ = true;
    return true;
  }
  bytesRead_ += *n;
  if (options_.maxBytes && bytesRead_ > *options_.maxBytes) {
    state_ = State::oversized;
    return false;
  }
  end_ += *n;
  return true;
}

bool LineReader::next(std::string_view& line, bool& overlong) {
  while (state_ == State::reading) {
    const char* base = buffer_.get();
    const size_t unscanned = end_ - begin_ - scanned_;
    const void* lf = unscanned ? std::memchr(base + begin_ + scanned_, '\n', unscanned) : nullptr;
    size_t lineEnd;
    if (lf) {
      lineEnd = static_cast<size_t>(static_cast<const char*>(lf) - base);
    } else {
      scanned_ = end_ - begin_;
      if (!skipping_ && scanned_ > options_.maxLine) skipping_ = true;
      if (skipping_) begin_ = end_ = scanned_ = 0;  // nothing of it is kept
      if (!atEnd_) {
        fill();
        continue;
      }
      if (begin_ == end_ && !skipping_) {
        state_ = State::ended;
        return false;
      }
      lineEnd = end_;  // the last line, without a line feed
    }
    overlong = skipping_ || lineEnd - begin_ > options_.maxLine;
    line = overlong ? std::string_view() : std::string_view(base + begin_, lineEnd - begin_);
    skipping_ = false;
    begin_ = lf ? lineEnd + 1 : lineEnd;
    scanned_ = 0;
    ++lines_;
    return true;
  }
  return false;
}

}  // namespace tq
