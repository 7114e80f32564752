#include "core/support/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace tq {

Expected<FileLock> FileLock::open(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO planted at the lock's name cannot hold the
  // open up; flock waits all the same.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    int err = errno;
    // Something else standing at the lock's name is named as what it is.
    Status inTheWay = checkOwnFile(path, "The lock file");
    if (!inTheWay.ok()) return inTheWay.error();
    return Error::posix(err, "cannot open the lock file " + path.string() + ": " + std::strerror(err));
  }
  FileLock lock(fd);
  struct stat st;
  // Another user's file could be held locked by them for ever.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    Status inTheWay = checkOwnFile(path, "The lock file");
    return inTheWay.ok() ? Error::posix(EINVAL, "The lock file " + path.string() + " is not a regular file; remove it.")
                         : inTheWay.error();
  }
  return lock;
}

namespace {

// One try at the lock on the open `fd`: false when another holder has it now.
Expected<bool> lockNow(int fd, const std::filesystem::path& path) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) {
      int err = errno;
      return Error::posix(err, "cannot lock " + path.string() + ": " + std::strerror(err));
    }
  }
  return true;
}

}  // namespace

Expected<std::optional<FileLock>> FileLock::tryAcquire(const std::filesystem::path& path) {
  return tryAcquire(path, std::chrono::milliseconds(0));
}

Expected<std::optional<FileLock>> FileLock::tryAcquire(const std::filesystem::path& path,
                                                       std::chrono::milliseconds within) {
  const auto giveUp = std::chrono::steady_clock::now() + within;
  auto opened = open(path);
  if (!opened.ok()) return opened.error();
  FileLock lock = std::move(opened).value();
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    auto locked = lockNow(lock.fd_.get(), path);
    if (!locked.ok()) return locked.error();
    if (*locked) return std::optional<FileLock>(std::move(lock));
    const auto now = std::chrono::steady_clock::now();
    if (now >= giveUp) return std::optional<FileLock>();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, giveUp - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
}

Expected<FileLock> FileLock::acquire(const std::filesystem::path& path, const std::function<void()>& waiting,
                                     std::chrono::milliseconds patience) {
  auto opened = open(path);
  if (!opened.ok()) return opened.error();
  FileLock lock = std::move(opened).value();
  const int fd = lock.fd_.get();
  // Polling until the patience runs out, so that `waiting` is called on this
  // thread; after that a blocking wait hands the lock over at once.
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      int err = errno;
      return Error::posix(err, "cannot lock " + path.string() + ": " + std::strerror(err));
    }
    if (std::chrono::steady_clock::now() >= giveUp) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(25));
  }
  if (waiting) waiting();
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int err = errno;
      return Error::posix(err, "cannot lock " + path.string() + ": " + std::strerror(err));
    }
  }
  return lock;
}

}  // namespace tq
