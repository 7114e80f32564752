/*
 * Gives parsers one byte stream over two kinds of input: an open descriptor, or the output pipe of
 * a zstd child. openTranscript picks the kind, and both then read through readSome, where a count
 * of zero means the end. Restarting rewinds the descriptor in the first case and replaces the
 * child in the second. Failures come back as errors that carry the path.
 */
#include "core/receipts/transcript_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/receipts/log_files.h"
#include "core/support/file_io.h"
#include "core/support/text.h"

namespace tq {

namespace {

// Returns as soon as some bytes are there, so a count below `size` is normal and only zero is the
// end. A read interrupted by a signal is tried again.
Expected<size_t> readSome(int fd, char* out, size_t size, const std::string& path) {
  for (;;) {
    const ssize_t n = ::read(fd, out, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    const int err = errno;
    return Error::posix(err, path + ": " + std::strerror(err));
  }
}

// Owns the descriptor. A restart rewinds the same open file, so a file put under that name
// meanwhile is not picked up.
class PlainSource : public ByteSource {
 public:
  PlainSource(FileDescriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  Expected<size_t> read(char* out, size_t size) override { return readSome(fd_.get(), out, size, path_); }

  Status restart() override {
    if (::lseek(fd_.get(), 0, SEEK_SET) != 0) return Error::posix(errno, path_ + ": " + std::strerror(errno));
    return okStatus();
  }

 private:
  FileDescriptor fd_;
  std::string path_;
};

// Holds a child from construction or a restart until its output ends. After the end, or after a
// restart that failed, there is none and a read gives EIO, not a second zero.
class DecompressedSource : public ByteSource {
 public:
  DecompressedSource(ChildProcess child, std::string zstd, std::string path)
      : child_(std::move(child)), zstd_(std::move(zstd)), path_(std::move(path)) {}

  Expected<size_t> read(char* out, size_t size) override {
    if (!child_) return Error::posix(EIO, path_ + ": not decompressed");
    Expected<size_t> n = readSome(child_->outputFd(), out, size, path_);
    if (!n.ok() || *n > 0) return n;
    // The end of the output: only a clean exit makes it the whole file.
    const int status = child_->wait();
    child_.reset();
    if (status != 0) return Error::posix(EIO, path_ + ": zstd exited with status " + std::to_string(status));
    return size_t{0};
  }

  Status restart() override {
    child_.reset();  // ends and reaps the running one
    Expected<ChildProcess> started = startDecompression(zstd_, path_);
    if (!started.ok()) return started.error();
    child_ = std::move(started).value();
    return okStatus();
  }

 private:
  std::optional<ChildProcess> child_;
  std::string zstd_;
  std::string path_;
};

}  // namespace

std::optional<FileStamp> stampOfPath(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return stampOfStat(st);
}

Expected<ChildProcess> startDecompression(const std::string& zstd, const std::string& path) {
  // zstd opens the path itself and would follow a link or wait forever on a
  // FIFO put there since the listing; only a regular file is handed over.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    int err = errno;
    return Error::posix(err, path + ": " + std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) return Error::posix(EINVAL, path + ": not a regular file");
  // The "--" keeps a path that starts with a dash from being taken as an option.
  return ChildProcess::spawn(zstd, {"-dc", "--", path});
}

Expected<std::unique_ptr<ByteSource>> openTranscript(const std::string& path, bool compressed,
                                                     const std::optional<std::string>& zstd,
                                                     std::optional<ChildProcess> child, FileStamp* opened) {
  if (compressed) {
    // Needed even when a child was started ahead, because a restart has to start zstd again.
    if (!zstd) return Error::posix(ENOENT, path + ": not decompressed (no zstd)");
    if (!child) {
      Expected<ChildProcess> started = startDecompression(*zstd, path);
      if (!started.ok()) return started.error();
      child = std::move(started).value();
    }
    return std::unique_ptr<ByteSource>(new DecompressedSource(std::move(*child), *zstd, path));
  }
  // The file may have been replaced since the listing: never follow a link
  // and never block opening a FIFO; only a regular file is read.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return Error::posix(errno, path + ": " + std::strerror(errno));
  struct stat st;
  // Checked on the open descriptor, not the path, so the file tested and stamped is the one that
  // will be read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Error::posix(EINVAL, path + ": not a regular file");
  if (opened) *opened = stampOfStat(st);
  return std::unique_ptr<ByteSource>(new PlainSource(std::move(fd), path));
}

std::string fallbackIdentifier(const std::string& logicalFile) {
  // Only the last extension goes: "/a/b.c.jsonl" gives "b.c".
  return text::escapeBytes(std::filesystem::path(logicalFile).stem().string());
}

}  // namespace tq
