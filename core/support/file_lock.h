// An exclusive advisory lock (flock) on a lock file, held while the FileLock
// lives. Processes that lock the same file take turns; the system drops the
// lock of a process that dies, so a killed holder never blocks the others.
// Each FileLock opens the file anew, so two in one process exclude each
// other as well: a thread must never wait for a lock it already holds.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/support/file_io.h"
#include "core/support/result.h"

namespace tq {

class FileLock {
 public:
  // Creates `path` (mode 0600) when it is missing, without following a
  // symbolic link, and waits as long as it takes for the lock. When the lock
  // is still taken after `patience`, calls `waiting` once on this thread
  // and goes on waiting. Fails with errno when the file cannot be opened,
  // and with a message naming what stands there when that is no regular
  // file of this user (a link, wherever it leads, a folder, another user's
  // file: see checkOwnFile).
  static Expected<FileLock> acquire(const std::filesystem::path& path, const std::function<void()>& waiting = {},
                                    std::chrono::milliseconds patience = std::chrono::seconds(1));

  // The same without waiting: none when another holder has the lock now.
  // For callers on an event loop, which try again later instead of blocking.
  static Expected<std::optional<FileLock>> tryAcquire(const std::filesystem::path& path);
  // The same, trying again until `within` has passed: for a caller that may
  // wait a moment but never for a holder that keeps the lock (a status line).
  static Expected<std::optional<FileLock>> tryAcquire(const std::filesystem::path& path,
                                                      std::chrono::milliseconds within);

  // Closing the last descriptor of the file releases the lock.

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  // Opens the lock file and checks that it is a regular file of this user.
  static Expected<FileLock> open(const std::filesystem::path& path);
  FileDescriptor fd_;
};

}  // namespace tq
