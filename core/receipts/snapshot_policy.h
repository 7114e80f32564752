// SnapshotPolicy: when a refresh leaves a receipt snapshot beside the ledger
// for the next process to start from. The first refresh does, and later ones
// that found no changed log, never sooner than the pause after this store's
// last write: the snapshot is as large as a fifth of the ledger, and each
// change makes it stale. Only refreshes with the default billing qualify
// (the snapshot holds receipts made with it).
#pragma once

#include <chrono>
#include <optional>

namespace tq {

class SnapshotPolicy {
 public:
  void setPause(std::chrono::seconds pause) { pause_ = pause; }

  // Whether the refresh under way should write the snapshot once saved.
  bool due(bool defaultBilling, bool foundChangedLogs) const {
    const bool paused = written_ && std::chrono::steady_clock::now() - *written_ < pause_;
    return !paused && defaultBilling && (!refreshedBefore_ || !foundChangedLogs);
  }
  // A refresh finished (whether or not it wrote the snapshot).
  void refreshed() { refreshedBefore_ = true; }
  // This store wrote the snapshot just now.
  void written() { written_ = std::chrono::steady_clock::now(); }

 private:
  std::chrono::seconds pause_{0};
  bool refreshedBefore_ = false;
  std::optional<std::chrono::steady_clock::time_point> written_;
};

}  // namespace tq
