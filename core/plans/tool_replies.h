// Replies: reads what one assistant tool prints on its standard output, within
// a time limit fixed when the reader is made and a limit on the bytes read
// (131,072). Past either limit, or at the end of the output, the readers
// return none; nothing throws. The reader does not own the descriptor, which
// it switches to non-blocking mode. One reader per child, on one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <simdjson.h>

namespace tq::plans {

class Replies {
 public:
  static constexpr int64_t kByteLimit = 131072;

  // The deadline is `timeLimit` from now; make the reader right after the
  // child starts.
  Replies(int fd, std::chrono::steady_clock::duration timeLimit);

  // Reads JSON lines until one is an object whose "id" is the integer `id`
  // and returns its "result" object, valid until the next call. Notifications,
  // other ids and lines that are not JSON are skipped. A response whose
  // "result" is not an object (an "error" reply) ends the wait with none.
  std::optional<simdjson::dom::object> response(int64_t id);

  // Everything printed until the end of the output, when that end comes in
  // time and within the byte limit.
  std::optional<std::string> document();

 private:
  enum class Chunk { data, end, none };
  // Waits for the descriptor and reads what is there into `into`.
  Chunk next(std::string& into);
  // Whole milliseconds left until the deadline, rounded down; negative once
  // it has passed.
  int64_t millisecondsLeft() const;

  int fd_;
  std::chrono::steady_clock::time_point deadline_;
  std::string buffer_;    // bytes read; those before consumed_ are used up
  size_t consumed_ = 0;
  size_t scanned_ = 0;    // no line feed before this offset
  int64_t bytesRead_ = 0;
  simdjson::dom::parser parser_;
};

}  // namespace tq::plans
