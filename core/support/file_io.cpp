#include "core/support/file_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tq {

namespace {

constexpr size_t kChunk = 1u << 20;

std::string errnoText(int err) { return std::strerror(err); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Creates `folder` and its missing parents with mode 0700.
Status createFolders(const std::filesystem::path& folder) {
  if (folder.empty()) return okStatus();
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return okStatus();
    return Error::posix(ENOTDIR, folder.string() + ": " + errnoText(ENOTDIR));
  }
  auto parent = folder.parent_path();
  if (parent != folder) {
    Status up = createFolders(parent);
    if (!up.ok()) return up;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    int err = errno;
    return Error::posix(err, "cannot create folder " + folder.string() + ": " + errnoText(err));
  }
  return okStatus();
}

}  // namespace

char* ReadBuffer::grow(size_t extra) {
  size_t needed = size_ + extra + padding_;
  if (bytes_.size() < needed) {
    size_t capacity = std::max(needed, bytes_.size() + bytes_.size() / 2);
    // resize() keeps the used bytes; the tail is padding or future content.
    bytes_.resize(capacity);
  }
  return bytes_.data() + size_;
}

void ReadBuffer::shrinkTo(size_t keep) {
  if (bytes_.size() > keep) {
    std::string().swap(bytes_);
    size_ = 0;
  }
}

Status readAll(int fd, ReadBuffer& buffer, std::optional<uint64_t> limit, bool& withinLimit) {
  withinLimit = true;
  uint64_t collected = 0;
  for (;;) {
    char* into = buffer.grow(kChunk);
    ssize_t n = ::read(fd, into, kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      return Error::posix(err, errnoText(err));
    }
    if (n == 0) return okStatus();
    collected += static_cast<uint64_t>(n);
    if (limit && collected > *limit) {
      withinLimit = false;
      return okStatus();
    }
    buffer.commit(static_cast<size_t>(n));
  }
}

Expected<std::string> readFile(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    int err = errno;
    if (err == ENOENT) return Error{ErrorCode::kNoSuchFile, path.string() + ": no such file", err};
    return Error::posix(err, path.string() + ": " + errnoText(err));
  }
  std::string content;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      return Error::posix(err, path.string() + ": " + errnoText(err));
    }
    if (n == 0) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  return content;
}

std::string randomUUID() {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No entropy source at all: fall back to something unique per process and moment.
      uint64_t mix = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(::time(nullptr));
      for (size_t i = got; i < sizeof b; ++i) b[i] = static_cast<unsigned char>(mix >> ((i % 8) * 8)) ^ static_cast<unsigned char>(i * 31);
      break;
    }
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

Status replaceFileAtomically(const std::filesystem::path& path, std::string_view content,
                             std::string_view tempPrefix) {
  std::filesystem::path folder = path.parent_path();
  Status made = createFolders(folder);
  if (!made.ok()) return made;

  std::filesystem::path temp = folder / ("." + std::string(tempPrefix) + randomUUID());
  struct Cleanup {
    const std::filesystem::path& p;
    ~Cleanup() { ::unlink(p.c_str()); }  // after a successful rename this finds nothing
  } cleanup{temp};

  {
    FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      int err = errno;
      return Error{ErrorCode::kWriteUnknown, "cannot create " + temp.string() + ": " + errnoText(err), err};
    }
    ::fchmod(fd.get(), 0600);  // whatever the umask
    size_t written = 0;
    while (written < content.size()) {
      ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        return Error{ErrorCode::kWriteUnknown, "cannot write " + temp.string() + ": " + errnoText(err), err};
      }
      written += static_cast<size_t>(n);
    }
    // The rename must never expose a file whose blocks are not on disk yet.
    if (::fdatasync(fd.get()) != 0 && errno != EINVAL) {
      int err = errno;
      return Error{ErrorCode::kWriteUnknown, "cannot write " + temp.string() + ": " + errnoText(err), err};
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    return Error::posix(err, "cannot replace " + path.string() + ": " + errnoText(err));
  }
  return okStatus();
}

Expected<FileAttributes> attributesOf(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT) return Error{ErrorCode::kNoSuchFile, path.string() + ": no such file", err};
    return Error::posix(err, path.string() + ": " + errnoText(err));
  }
  FileAttributes a;
  a.bytes = static_cast<uint64_t>(st.st_size);
  a.modifiedSeconds = st.st_mtim.tv_sec;
  a.modifiedNanoseconds = st.st_mtim.tv_nsec;
  a.inode = static_cast<uint64_t>(st.st_ino);
  a.regular = S_ISREG(st.st_mode);
  return a;
}

}  // namespace tq
