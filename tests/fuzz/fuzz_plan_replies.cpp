// What an assistant's tool prints, from arbitrary bytes, read the way the
// plan readers read a child's output: through a real pipe, by the Replies
// reader with its framing and byte limit. The first byte chooses the tool
// (bit 0: Codex's app server, else `claude auth status`), whether the output
// starts with what changes nothing up to just below the byte limit (bit 1),
// and the size of the writes that trickle the rest in (bits 2 to 7; larger
// for a long output).
// Besides not crashing: the status is the same whether the output comes in
// one write or in small ones, every status keeps the promises of its
// fields, and an output past the byte limit gives no plan.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/plans/plan_replies.h"
#include "core/plans/tool_replies.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader has stopped reading
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Hands bytes to pipes on a thread of its own, one job at a time, for the
// whole run: a thread started per input would cost more than the reading.
class Writer {
 public:
  Writer() { std::thread([this] { run(); }).detach(); }

  // Writes `prefix`, then `rest` in writes of `piece` bytes, to `fd`, which
  // it closes at the end; the texts must live until finish() returns.
  void start(int fd, std::string_view prefix, std::string_view rest, size_t piece) {
    std::lock_guard lock(mutex_);
    job_ = Job{fd, prefix, rest, piece};
    changed_.notify_all();
  }
  void finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !job_; });
  }

 private:
  struct Job {
    int fd;
    std::string_view prefix, rest;
    size_t piece;
  };

  void run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return job_.has_value(); });
      const Job job = *job_;
      lock.unlock();
      writeAll(job.fd, job.prefix);
      for (size_t at = 0; at < job.rest.size(); at += job.piece) writeAll(job.fd, job.rest.substr(at, job.piece));
      ::close(job.fd);
      lock.lock();
      job_.reset();
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Job> job_;
};

// The status read from `prefix` and then `rest`, written to the pipe in
// writes of `piece` bytes as the reader reads, or (with no piece) all
// before it starts.
tq::plans::Status readThroughPipe(bool codex, std::string_view prefix, std::string_view rest, size_t piece) {
  static Writer* const writer = new Writer;  // lives as long as the process
  int fds[2];
  check(::pipe2(fds, O_CLOEXEC) == 0);
  if (piece == 0) {
    // Room for all of it: this is asked only for outputs within the byte limit.
    check(::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20) >= 0);
    writeAll(fds[1], prefix);
    writeAll(fds[1], rest);
    ::close(fds[1]);
  } else {
    writer->start(fds[1], prefix, rest, piece);
  }
  tq::plans::Replies replies(fds[0], std::chrono::seconds(30));
  const tq::plans::Status status =
      codex ? tq::plans::talkToCodex(replies, [](std::string_view request) { return request.ends_with('\n'); })
            : tq::plans::readClaude(replies);
  ::close(fds[0]);  // a writer still writing gets EPIPE and ends
  if (piece != 0) writer->finish();
  return status;
}

// `bytes` of output that change nothing: for the app server a notification
// line, for a document the blanks before it.
std::string fill(bool codex, size_t bytes) {
  if (!codex) return std::string(bytes, ' ');
  const std::string_view head = R"({"method":"n","params":")", tail = "\"}\n";
  return std::string(head) + std::string(bytes - head.size() - tail.size(), 'x') + std::string(tail);
}

bool isSubscription(const std::string& s) {
  return !s.empty() && s.size() <= 32 && s != "unknown" && s != "none" &&
         std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
         });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool noSigpipe = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  check(noSigpipe);
  if (size == 0) return 0;
  const bool codex = data[0] & 1;
  const std::string padding = (data[0] & 2) ? fill(codex, tq::plans::Replies::kByteLimit - 64) : std::string();
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t piece = std::max<size_t>(1 + (data[0] >> 2), rest.size() / 32);  // a few dozen writes at most

  const tq::plans::Status status = readThroughPipe(codex, padding, rest, piece);
  const int64_t total = static_cast<int64_t>(padding.size() + rest.size());
  if (total <= tq::plans::Replies::kByteLimit) {
    check(readThroughPipe(codex, padding, rest, 0) == status);
  } else if (!codex) {
    check(status == tq::plans::unavailable());
  }

  check(!status.title.empty());
  if (status.subscription) check(isSubscription(*status.subscription));
  if (status.codexUsage) {
    check(codex && status.title.starts_with("ChatGPT"));
    check(status.codexUsage->windows.size() <= 2);
    if (const auto& balance = status.codexUsage->creditBalance) {
      check(*balance < tq::Decimal(1000000000000) && *balance > tq::Decimal(-1000000000000));
    }
  }
  return 0;
}
