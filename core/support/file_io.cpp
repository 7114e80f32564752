/*
 * Reads, replaces and appends to whole files through POSIX calls, and inspects what stands at a
 * path. A replacement resolves the final link, fills a temporary file in the target's folder,
 * syncs it on request and renames it into place, so readers see either the old content or the new.
 * The variant for the program's own files skips the link step. Reads and appends judge the opened
 * descriptor with fstat rather than the name, which could point elsewhere by then. Failures travel
 * back as Error values, with errno copied before another call can change it, and interrupted reads
 * and writes are tried again.
 */
#include "core/support/file_io.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tq {

namespace {

constexpr size_t kChunk = 1u << 20;

// Copies the text at once, since a later strerror call may overwrite the storage it returns.
std::string errnoText(int err) { return std::strerror(err); }

// Folds seconds and nanoseconds into one count, so that versions compare as plain integers: 5 s
// and 7 ns become 5000000007.
FileVersion versionFrom(const struct stat& st) {
  return FileVersion{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                     st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// Closes the descriptor held so far before taking the other one. The other object is left with -1,
// so that one descriptor is never closed twice, and the self-check keeps a move onto itself from
// closing the descriptor it should keep.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// Returns a pointer that lasts only until the next grow(), which may move the bytes. The new bytes
// count only once commit() is called.
char* ReadBuffer::grow(size_t extra) {
  size_t needed = size_ + extra + padding_;
  if (bytes_.size() < needed) {
    // Growing by at least half keeps repeated copying rare. With 64 bytes of padding, a first
    // chunk of 1048576 needs 1048640 bytes. After a full chunk the next call needs 2097216, more
    // than one and a half times the old size, so that is what it gets.
    size_t capacity = std::max(needed, bytes_.size() + bytes_.size() / 2);
    // resize() keeps the used bytes; the tail is padding or future content.
    bytes_.resize(capacity);
  }
  return bytes_.data() + size_;
}

Status readAll(int fd, ReadBuffer& buffer, std::optional<uint64_t> limit, bool& withinLimit) {
  withinLimit = true;
  // Counts the bytes of this call alone; what the buffer held before does not count against the
  // limit.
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
    // Exactly `limit` bytes still pass. The chunk that goes beyond it is not committed, so the
    // buffer keeps just the chunks before it, and the status is still ok: callers must look at
    // `withinLimit` too.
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
  // The size only saves reallocations. The loop reads to the end of file whatever it says, because
  // files such as those in /proc report 0 bytes and still have content.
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

// Works from the deepest folder up and creates on the way back. For a missing "a/b/c" it recurses
// to "a/b", "a" and the empty path, which ends the recursion, and then makes "a", "a/b" and
// "a/b/c" in that order.
Status createFolders(const std::filesystem::path& folder) {
  if (folder.empty()) return okStatus();
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return okStatus();
    return Error::posix(ENOTDIR, folder.string() + ": " + errnoText(ENOTDIR));
  }
  auto parent = folder.parent_path();
  // The root is its own parent, so without this test the recursion would not end there.
  if (parent != folder) {
    Status up = createFolders(parent);
    if (!up.ok()) return up;
  }
  // EEXIST is accepted because another process may have made the folder since the stat above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    int err = errno;
    return Error::posix(err, "cannot create folder " + folder.string() + ": " + errnoText(err));
  }
  return okStatus();
}

Expected<std::string> readRegularFile(const std::filesystem::path& path, FileVersion* version,
                                      FileDescriptor* opened, bool ownFile) {
  // Non-blocking, so that opening a FIFO returns at once and fstat can refuse it.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (ownFile ? O_NOFOLLOW : 0)));
  if (fd.get() < 0) {
    int err = errno;
    if (err == ENOENT) return Error{ErrorCode::kNoSuchFile, path.string() + ": no such file", err};
    return Error::posix(err, path.string() + ": " + errnoText(err));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Error::posix(EINVAL, path.string() + ": not a regular file");
  }
  // Checked on what was opened, so that nothing swapped in after a look at
  // the name gets read as this program's own.
  if (ownFile && st.st_uid != ::geteuid()) return Error::posix(EPERM, path.string() + ": belongs to another user");
  std::string content;
  content.resize(static_cast<size_t>(st.st_size));
  size_t size = 0;
  for (;;) {
    // This also runs for a file that did not grow, since only a read returning 0 proves the end. A
    // 100-byte file fills its 100 bytes, gets 65536, reads 0 and is trimmed back to 100. For an
    // empty file it gives the first read room; asking for 0 bytes would look like the end of file.
    if (size == content.size()) content.resize(std::max<size_t>(content.size() * 2, 65536));  // it grew
    ssize_t n = ::read(fd.get(), content.data() + size, content.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      return Error::posix(err, path.string() + ": " + errnoText(err));
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  content.resize(size);
  // The stamp was taken before the first read, so it describes the file as it was then, and a
  // change made during the reading can show up in a later comparison.
  if (version) *version = versionFrom(st);
  // The file offset stands at the end by now; reading parts again needs pread or a seek first.
  if (opened) *opened = std::move(fd);
  return content;
}

// On failure part of the content may already be in the file; undoing that is left to the callers.
// Empty content succeeds without any write.
Status writeAll(int fd, std::string_view content) {
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      return Error::posix(err, errnoText(err));
    }
    written += static_cast<size_t>(n);
  }
  return okStatus();
}

Expected<std::filesystem::path> finalTarget(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  // Up to 40 links are followed: the last round only checks that the fortieth link's target is no
  // link itself. A forty-first link, or a cycle, ends in ELOOP.
  for (int links = 0; links <= 40; ++links) {
    struct stat st;
    // A failed lstat also ends the search, so a link to a missing file yields that file's path,
    // and other trouble surfaces when the caller uses the path.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // The extra byte tells a complete target from a truncated one, which readlink does not report:
    // 10 characters in 11 bytes are complete, while 11 in 11 may be cut off, so the buffer
    // doubles. A link reporting size 0 starts with 256 bytes.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
      if (n < 0) {
        int err = errno;
        if (err == EINVAL || err == ENOENT) return current;  // replaced since the lstat
        return Error::posix(err, current.string() + ": " + errnoText(err));
      }
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);  // the link grew since the lstat
    }
    std::filesystem::path next(target);
    // A relative target counts from the link's folder: "/a/b" pointing to "c/d" leads to "/a/c/d".
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return Error::posix(ELOOP, path.string() + ": " + errnoText(ELOOP));
}

bool isTemporaryName(std::string_view name, std::string_view tempPrefix) {
  // The length is tested first, so the index and the substr calls after it stay in range.
  if (name.size() != 1 + tempPrefix.size() + 36 || name[0] != '.' || name.substr(1, tempPrefix.size()) != tempPrefix) {
    return false;
  }
  std::string_view uuid = name.substr(1 + tempPrefix.size());
  for (size_t i = 0; i < uuid.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = uuid[i];
    // Lower-case digits are refused because randomUUID writes upper-case ones. The version and
    // variant digits are not checked.
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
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
  // Sets the version and variant bits of a version-4 UUID and keeps the other random bits: 0xAB
  // here becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, where
    // isTemporaryName looks for them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

Status replaceFileAtomically(const std::filesystem::path& link, std::string_view content,
                             std::string_view tempPrefix, bool flush) {
  return replaceFileAtomically(link, [content](int fd) { return writeAll(fd, content); }, tempPrefix, flush);
}

namespace {

// Writes a new file beside `path` and renames it over `path` itself: what
// stands there is replaced, a link too (never followed).
Status renameNewFileOver(const std::filesystem::path& path, const std::function<Status(int fd)>& write,
                         std::string_view tempPrefix, bool flush, FileDescriptor* written, bool removeEmptyFolder) {
  std::filesystem::path folder = path.parent_path();
  Status made = createFolders(folder);
  if (!made.ok()) return made;

  // The temporary file must share the target's folder, as rename does not work across file
  // systems.
  std::filesystem::path temp = folder / ("." + std::string(tempPrefix) + randomUUID());
  struct Cleanup {
    const std::filesystem::path& p;
    ~Cleanup() { ::unlink(p.c_str()); }  // after a successful rename this finds nothing
  } cleanup{temp};

  // O_EXCL refuses anything already there, a link included, so the content
  // goes to a file of its own that nobody else put there.
  const int access = written ? O_RDWR : O_WRONLY;
  FileDescriptor fd(::open(temp.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    int err = errno;
    return Error{ErrorCode::kWriteFailed, "cannot create " + temp.string() + ": " + errnoText(err), err};
  }
  ::fchmod(fd.get(), 0600);  // whatever the umask
  Status wrote = write(fd.get());
  if (!wrote.ok()) {
    const Error& cause = wrote.error();
    // Only bare errno failures are wrapped with the file's name; any other error from `write`
    // already has its own meaning and passes unchanged.
    if (cause.code != ErrorCode::kPosix) return cause;
    return Error{ErrorCode::kWriteFailed, "cannot write " + temp.string() + ": " + cause.message, cause.posixErrno};
  }
  // The rename must never expose a file whose blocks are not on disk yet.
  if (flush && ::fdatasync(fd.get()) != 0 && errno != EINVAL) {
    int err = errno;
    return Error{ErrorCode::kWriteFailed, "cannot write " + temp.string() + ": " + errnoText(err), err};
  }
  if (!written) fd = FileDescriptor(-1);  // closed before the rename, as a reader expects
  int renamed = ::rename(temp.c_str(), path.c_str());
  // In this case the exchange is not atomic: between the rmdir and the second rename nothing
  // stands at the path. If the folder cannot be removed, the failure is reported as EISDIR
  // whatever the reason.
  if (renamed != 0 && removeEmptyFolder && (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST)) {
    // Only an empty folder goes: whatever a folder holds is not ours to remove.
    if (::rmdir(path.c_str()) == 0) renamed = ::rename(temp.c_str(), path.c_str());
    else errno = EISDIR;
  }
  if (renamed != 0) {
    int err = errno;
    return Error::posix(err, "cannot replace " + path.string() + ": " + errnoText(err));
  }
  // Handed over only after the rename succeeded; on a failure the caller's descriptor stays as it
  // was.
  if (written) *written = std::move(fd);
  return okStatus();
}

}  // namespace

Status replaceFileAtomically(const std::filesystem::path& link, const std::function<Status(int fd)>& write,
                             std::string_view tempPrefix, bool flush, FileDescriptor* written) {
  // Renaming over a link would replace the link: the file it leads to is
  // replaced instead, in its own folder, where the rename stays atomic.
  auto target = finalTarget(link);
  if (!target.ok()) return target.error();
  // The last argument keeps even an empty folder at the target, so the rename fails there.
  return renameNewFileOver(*target, write, tempPrefix, flush, written, false);
}

Status replaceOwnFileAtomically(const std::filesystem::path& path, const std::function<Status(int fd)>& write,
                                std::string_view tempPrefix, bool flush) {
  return renameNewFileOver(path, write, tempPrefix, flush, nullptr, true);
}

// The mode must come from lstat for a link to be recognised, since stat reports the target's mode.
const char* fileKindText(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

Status checkOwnFile(const std::filesystem::path& path, std::string_view what) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT) return okStatus();
    return Error::posix(err, std::string(what) + " " + path.string() + " cannot be inspected: " + errnoText(err));
  }
  if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return okStatus();
  if (S_ISREG(st.st_mode)) {
    return Error::posix(EPERM, std::string(what) + " " + path.string() + " belongs to another user; remove it.");
  }
  int err = EINVAL;
  if (S_ISLNK(st.st_mode)) err = ELOOP;
  else if (S_ISDIR(st.st_mode)) err = EISDIR;
  return Error::posix(err, std::string(what) + " " + path.string() + " is " + fileKindText(st.st_mode) + "; remove it.");
}

Status appendDurably(const std::filesystem::path& path, std::string_view content, bool start,
                     std::optional<uint64_t> cutTo) {
  // Non-blocking, so that a FIFO planted here cannot hold the open up.
  const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (start ? O_CREAT | O_TRUNC : 0);
  FileDescriptor fd(::open(path.c_str(), flags, 0600));
  if (fd.get() < 0) {
    int err = errno;
    return Error{ErrorCode::kWriteFailed, "cannot open " + path.string() + ": " + errnoText(err), err};
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Error{ErrorCode::kWriteFailed, "cannot append to " + path.string() + ": not a regular file", EINVAL};
  }
  // What goes in may be private: never into a file someone else can read.
  if (st.st_uid != ::geteuid()) {
    return Error{ErrorCode::kWriteFailed, "cannot append to " + path.string() + ": it belongs to another user", EPERM};
  }
  // With `start` the open has already emptied the file, so this is 0.
  off_t before = st.st_size;
  // If the file has 120 bytes and `cutTo` is 100, it shrinks to 100 and `before` follows, so a
  // failed write goes back to 100, not 120. O_APPEND puts the new content at that end without a
  // seek.
  if (cutTo && !start && static_cast<uint64_t>(before) != *cutTo) {
    if (::ftruncate(fd.get(), static_cast<off_t>(*cutTo)) != 0) {
      int err = errno;
      return Error{ErrorCode::kWriteFailed, "cannot cut back " + path.string() + ": " + errnoText(err), err};
    }
    before = static_cast<off_t>(*cutTo);
  }
  Status wrote = writeAll(fd.get(), content);
  // EINVAL means that this kind of file cannot be synced, which is no failed write. The message
  // stays empty because the error built below uses only the errno.
  if (wrote.ok() && ::fdatasync(fd.get()) != 0 && errno != EINVAL) wrote = Error::posix(errno, "");
  if (!wrote.ok()) {
    int err = wrote.error().posixErrno;
    // A torn line left at the end would end every later replay there.
    if (::ftruncate(fd.get(), before) == 0) ::fdatasync(fd.get());
    return Error{ErrorCode::kWriteFailed, "cannot write " + path.string() + ": " + errnoText(err), err};
  }
  if (start) {
    // A new file is only there after a crash once its folder entry is.
    std::filesystem::path folder = path.parent_path();
    FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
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

bool isExecutableFile(const std::filesystem::path& path) {
  struct stat st;
  // The regular-file test is needed because folders carry execute permission too, where it means
  // search.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // The entry's strings lie in `buffer`, so the path must be built from them before this function
  // returns. A user without an entry gives result 0 with `found` null, hence both tests.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return "/";
}

Expected<std::optional<FileVersion>> versionOf(const std::filesystem::path& path, bool followLink) {
  struct stat st;
  if ((followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    int err = errno;
    // A link whose target is missing counts as nothing there when links are followed, but has a
    // version of its own when they are not.
    if (err == ENOENT) return std::optional<FileVersion>();
    return Error::posix(err, path.string() + ": " + errnoText(err));
  }
  return std::optional<FileVersion>(versionFrom(st));
}

Expected<FileVersion> versionOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    return Error::posix(err, errnoText(err));
  }
  return versionFrom(st);
}

}  // namespace tq
