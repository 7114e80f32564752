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

Expected<FileLock> FileLock::openFile(const std::filesystem::path& path) {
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

bool FileLock::poll(const std::filesystem::path& path, std::chrono::milliseconds within, Status& failure) {
  const auto giveUp = std::chrono::steady_clock::now() + within;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      int err = errno;
      failure = Error::posix(err, "cannot lock " + path.string() + ": " + std::strerror(err));
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= giveUp) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, giveUp - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(25));
  }
}

Expected<std::optional<FileLock>> FileLock::tryAcquire(const std::filesystem::path& path,
                                                       std::chrono::milliseconds within) {
  auto lock = openFile(path);
  if (!lock.ok()) return lock.error();
  Status failure = okStatus();
  if (lock->poll(path, within, failure)) return std::optional<FileLock>(std::move(lock).value());
  if (!failure.ok()) return failure.error();
  return std::optional<FileLock>();
}

Expected<FileLock> FileLock::acquire(const std::filesystem::path& path, const std::function<void()>& waiting,
                                     std::chrono::milliseconds patience) {
  auto opened = openFile(path);
  if (!opened.ok()) return opened.error();
  FileLock lock = std::move(opened).value();
  // Polling until the patience runs out, so that `waiting` is called on this
  // thread; after that a blocking wait hands the lock over at once.
  Status failure = okStatus();
  if (lock.poll(path, patience, failure)) return lock;
  if (!failure.ok()) return failure.error();
  if (waiting) waiting();
  while (::flock(lock.fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      int err = errno;
      return Error::posix(err, "cannot lock " + path.string() + ": " + std::strerror(err));
    }
  }
  return lock;
}

}  // namespace tq
