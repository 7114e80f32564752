#include "core/receipts/transcript_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tq {

Expected<ChildProcess> startDecompression(const std::string& zstd, const std::string& path) {
  return ChildProcess::spawn(zstd, {"-dc", "--", path});
}

TranscriptRead readTranscript(const std::string& path, bool compressed, std::optional<ChildProcess> child,
                              std::optional<uint64_t> limit, ReadBuffer& buffer) {
  buffer.clear();
  bool withinLimit = true;
  if (!compressed) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {TranscriptRead::Outcome::failed, path + ": " + std::strerror(errno)};
    Status read = readAll(fd, buffer, limit, withinLimit);
    ::close(fd);
    if (!read.ok()) return {TranscriptRead::Outcome::failed, path + ": " + read.error().message};
    if (!withinLimit) return {TranscriptRead::Outcome::oversized, {}};
    return {TranscriptRead::Outcome::ok, {}};
  }

  if (!child) return {TranscriptRead::Outcome::failed, path + ": no zstd program to decompress it"};
  Status read = readAll(child->outputFd(), buffer, limit, withinLimit);
  if (!read.ok()) return {TranscriptRead::Outcome::failed, path + ": " + read.error().message};
  if (!withinLimit) return {TranscriptRead::Outcome::oversized, {}};  // the child is killed and reaped below
  int status = child->wait();
  if (status != 0) return {TranscriptRead::Outcome::failed, path + ": zstd exited with status " + std::to_string(status)};
  return {TranscriptRead::Outcome::ok, {}};
}

}  // namespace tq
