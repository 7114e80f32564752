// The lock that one user's Tallyquill processes (the tray, `tallyquill
// account`) take turns on for everything that reads or changes the sign-in
// and the account bookkeeping: an flock on ".account.lock" beside the ledger.
// The system drops it when its holder dies. Taking it never blocks the event
// loop: it is tried again every few milliseconds until it is free or the
// patience runs out. Main thread only; the callback runs from the event loop
// and never after the lock object is gone.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include <QObject>
#include <QTimer>

#include "core/support/file_lock.h"

namespace tq {

class SessionLock : public QObject {
  Q_OBJECT

 public:
  enum class Outcome {
    held,      // the lock is this object's until release()
    timedOut,  // another process still holds it
    unusable,  // the lock file cannot be made or opened: nobody can be waited for
  };

  explicit SessionLock(std::filesystem::path path, QObject* parent = nullptr);
  ~SessionLock() override;

  // $XDG_DATA_HOME/Tallyquill/.account.lock, beside receipts.json.
  static std::filesystem::path standardPath();

  // Calls `done` once, from the event loop. REQUIRES: no acquisition under
  // way and the lock not held.
  void acquire(std::chrono::milliseconds patience, std::function<void(Outcome)> done);
  // Lets the next process have it; nothing when it is not held.
  void release() { lock_.reset(); }
  bool held() const { return lock_.has_value(); }

 private:
  void attempt();
  void finish(Outcome outcome);

  std::filesystem::path path_;
  std::optional<FileLock> lock_;
  QTimer retry_;
  std::function<void(Outcome)> done_;
  std::chrono::steady_clock::time_point giveUp_;
  bool folderMade_ = false;  // this wait made sure the lock's folder exists
};

}  // namespace tq
