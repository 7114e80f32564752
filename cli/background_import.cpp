#include "cli/background_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/logs/log_locations.h"
#include "core/receipts/ledger_file.h"
#include "core/receipts/receipt_store.h"

namespace tq::cli {

namespace {

std::optional<std::filesystem::path> markPath(const std::filesystem::path& ledger) {
  auto lock = LedgerFile::lockPath(ledger);
  if (!lock.ok()) return std::nullopt;
  std::filesystem::path mark = *lock;
  mark.replace_extension(".import");
  return mark;
}

}  // namespace

bool importedRecently(const std::filesystem::path& ledger, double seconds) {
  auto mark = markPath(ledger);
  if (!mark) return true;  // nowhere to keep the mark: never start one per call
  struct stat st;
  if (::lstat(mark->c_str(), &st) != 0) return false;
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const double age = static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
                     static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
  return age >= 0 && age < seconds;
}

bool startBackgroundImport(const std::filesystem::path& ledger) {
  auto mark = markPath(ledger);
  if (!mark) return false;
  const int markFd = ::open(mark->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (markFd < 0) return false;
  ::futimens(markFd, nullptr);
  ::close(markFd);

  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The child only makes the importer an orphan in a session of its own,
    // so no terminal signal or process-group kill meant for the caller
    // reaches it, and it is reaped by the system.
    ::setsid();
    const pid_t importer = ::fork();
    if (importer != 0) ::_exit(0);
    // Nothing of the caller's stays open here: a pipe the caller reads to
    // its end would otherwise wait for the import.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    ::close_range(3, ~0U, 0);
    if (::nice(10) == -1) {
      // Running at the usual priority is fine too.
    }
    int status = 1;
    if (auto store = ReceiptStore::open(ledger, LogLocations::standard()); store.ok()) {
      status = (*store)->refresh(BillingPreferences{}, std::nullopt).ok() ? 0 : 1;
    }
    ::_exit(status);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace tq::cli
