#include "app/session_lock.h"

#include <utility>

#include "core/receipts/receipt_store.h"
#include "core/support/file_io.h"

namespace tq {

namespace {

// Short against an exchange (a token request and one to three API calls),
// long against the cost of a failed try (an open and an flock).
constexpr std::chrono::milliseconds kRetry{20};

}  // namespace

SessionLock::SessionLock(std::filesystem::path path, QObject* parent) : QObject(parent), path_(std::move(path)) {
  retry_.setSingleShot(true);
  retry_.setInterval(kRetry);
  connect(&retry_, &QTimer::timeout, this, &SessionLock::attempt);
}

SessionLock::~SessionLock() = default;

std::filesystem::path SessionLock::standardPath() {
  return ReceiptStore::standardPath().parent_path() / ".account.lock";
}

void SessionLock::acquire(std::chrono::milliseconds patience, std::function<void(Outcome)> done) {
  Q_ASSERT(!done_ && !lock_);
  done_ = std::move(done);
  giveUp_ = std::chrono::steady_clock::now() + patience;
  folderMade_ = false;
  // Never inside the call: the caller may not expect its callback yet.
  retry_.start(0);
}

void SessionLock::attempt() {
  // Once a wait: the retries come every few milliseconds.
  if (!folderMade_) {
    if (!createFolders(path_.parent_path()).ok()) return finish(Outcome::unusable);
    folderMade_ = true;
  }
  auto tried = FileLock::tryAcquire(path_);
  if (!tried.ok()) return finish(Outcome::unusable);
  if (tried->has_value()) {
    lock_ = std::move(**tried);
    return finish(Outcome::held);
  }
  if (std::chrono::steady_clock::now() >= giveUp_) return finish(Outcome::timedOut);
  retry_.start(kRetry);
}

void SessionLock::finish(Outcome outcome) {
  auto done = std::exchange(done_, nullptr);
  done(outcome);
}

}  // namespace tq
