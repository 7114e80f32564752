#include "core/receipts/transcript_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tq {

Expected<ChildProcess> startDecompression(const std::string& zstd, const std::string& path) {
  // zstd opens the path itself and would follow a link or wait forever on a
  // FIFO put there since the listing; only a regular file is handed over.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    int err = errno;
    return Error::posix(err, path + ": " + std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) return Error::posix(EINVAL, path + ": not a regular file");
  return ChildProcess::spawn(zstd, {"-dc", "--", path});
}

TranscriptRead readTranscript(const std::string& path, bool compressed, std::optional<ChildProcess> child,
                              std::optional<uint64_t> limit, ReadBuffer& buffer) {
  buffer.clear();
  bool withinLimit = true;
  if (!compressed) {
    // The file may have been replaced since the listing: never follow a link
    // and never block opening a FIFO; only a regular file is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return {TranscriptRead::Outcome::failed, path + ": " + std::strerror(errno)};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return {TranscriptRead::Outcome::failed, path + ": not a regular file"};
    }
    Status read = readAll(fd, buffer, limit, withinLimit);
    ::close(fd);
    if (!read.ok()) return {TranscriptRead::Outcome::failed, path + ": " + read.error().message};
    if (!withinLimit) return {TranscriptRead::Outcome::oversized, {}};
    return {TranscriptRead::Outcome::ok, {}};
  }

  if (!child) return {TranscriptRead::Outcome::failed, path + ": not decompressed (no zstd, or it could not start)"};
  Status read = readAll(child->outputFd(), buffer, limit, withinLimit);
  if (!read.ok()) return {TranscriptRead::Outcome::failed, path + ": " + read.error().message};
  if (!withinLimit) return {TranscriptRead::Outcome::oversized, {}};  // the child is killed and reaped below
  int status = child->wait();
  if (status != 0) return {TranscriptRead::Outcome::failed, path + ": zstd exited with status " + std::to_string(status)};
  return {TranscriptRead::Outcome::ok, {}};
}

}  // namespace tq
