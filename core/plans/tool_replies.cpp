#include "core/plans/tool_replies.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tq::plans {

namespace {

// Big enough for a whole reply in one read; the byte limit caps it further.
constexpr int64_t kReadSize = 65536;

}  // namespace

Replies::Replies(int fd, std::chrono::steady_clock::duration timeLimit)
    : fd_(fd), deadline_(std::chrono::steady_clock::now() + timeLimit) {
  // poll() says when there is data; a non-blocking read then takes only what
  // is there, so a child that stops mid-line never holds the thread past the
  // deadline.
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

int64_t Replies::millisecondsLeft() const {
  auto left = deadline_ - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
}

Replies::Chunk Replies::next(std::string& into) {
  for (;;) {
    int64_t left = millisecondsLeft();
    if (left < 0) return Chunk::none;
    struct pollfd p = {fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT32_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Chunk::none;

    // Never hold more than one byte past the limit, whatever the child sends.
    const int64_t room = std::min(kReadSize, kByteLimit - bytesRead_ + 1);
    const size_t old = into.size();
    into.resize(old + static_cast<size_t>(room));
    ssize_t n = ::read(fd_, into.data() + old, static_cast<size_t>(room));
    const int err = errno;
    into.resize(old + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) {
      // Readiness without data (a spurious wake-up) waits again.
      if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
      return Chunk::none;
    }
    if (n == 0) return Chunk::end;
    bytesRead_ += n;
    if (bytesRead_ > kByteLimit) {
      into.resize(old);
      return Chunk::none;
    }
    return Chunk::data;
  }
}

std::optional<simdjson::dom::object> Replies::response(int64_t id) {
  for (;;) {
    size_t newline = buffer_.find('\n', std::max(consumed_, scanned_));
    if (newline == std::string::npos) {
      buffer_.erase(0, consumed_);
      consumed_ = 0;
      scanned_ = buffer_.size();
      if (next(buffer_) != Chunk::data) return std::nullopt;
      continue;
    }
    const char* line = buffer_.data() + consumed_;
    const size_t length = newline - consumed_;
    consumed_ = newline + 1;

    // The parser copies the line into padded memory of its own, and the
    // returned object lives in the parser, so the buffer may change later.
    simdjson::dom::object message;
    if (parser_.parse(line, length, true).get_object().get(message)) continue;
    int64_t messageId = 0;
    if (message["id"].get_int64().get(messageId) || messageId != id) continue;
    simdjson::dom::object result;
    if (message["result"].get_object().get(result)) return std::nullopt;
    return result;
  }
}

std::optional<std::string> Replies::document() {
  std::string text;
  for (;;) {
    switch (next(text)) {
      case Chunk::end: return text;
      case Chunk::none: return std::nullopt;
      case Chunk::data: break;
    }
  }
}

}  // namespace tq::plans
