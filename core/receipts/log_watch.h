// LogWatch: the log listing of listLogFiles kept up to date from the
// kernel's file notifications (inotify, Linux), for a process that looks for
// changed logs every few seconds all day. It watches folders, not files: the
// roots and every folder below them (also those made later), and for each
// root the nearest folder above it that exists, so a root that appears,
// goes or is replaced later is seen too. Taking in the events of a quiet
// tree looks at no file; a changed name is looked at alone, a new folder is
// watched and then listed.
//
// Watching can fail: no inotify instance, the per-user watch limit (or the
// limit given), a folder on a file system that notifies only of local
// changes (NFS, SMB, FUSE and the like), one folder reached by two paths.
// start() and update() then fail and the caller lists instead. A queue
// overflow is no failure: everything is listed once and watched again.
//
// Not thread-safe: one thread at a time. Roots are not inside one another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/logs/log_locations.h"
#include "core/receipts/log_files.h"

namespace tq {

class LogWatch {
 public:
  static constexpr size_t kNoWatchLimit = SIZE_MAX;

  // Watches and lists the roots of `locations`, holding at most
  // `watchLimit` watches besides what the kernel allows (tests give small
  // ones). None when watching cannot be had.
  static std::unique_ptr<LogWatch> start(const LogLocations& locations, size_t watchLimit = kNoWatchLimit);
  ~LogWatch();
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;

  // Takes in the events since the last call (or start). False when watching
  // stopped working; the listing is then no longer kept up to date.
  bool update();

  // The files that changed, appeared or went in the last update() (or all,
  // see changedAll), by path on disk; some may no longer be listed.
  const std::vector<std::string>& changed() const { return changed_; }
  // Whether the last update() (or start) listed everything anew.
  bool changedAll() const { return changedAll_; }

  // The listing as it stands: readable providers, failures and the files;
  // with `only`, just the files of those paths still listed.
  LogListing listing(const std::set<std::string>* only = nullptr) const;

  // Watches held (tests).
  size_t watchCount() const { return watches_.size(); }

 private:
  struct Folder {
    LogFolder folder;
    int wd = -1;
    int64_t failed = 0;  // what its last listing could not inspect or enter
  };
  // One watch may serve a log folder, and be the folder above roots that
  // waits for them.
  struct Watch {
    std::string folder;           // a log folder's path; empty for none
    std::vector<size_t> waiting;  // the roots whose nearest folder above this is
  };
  struct Root {
    LogFolder folder;
    bool readable = false;
    bool failed = false;  // exists but cannot be opened
    int aboveWd = -1;     // the watch of the nearest folder above that exists
    std::string awaited;  // the name in that folder on the way to the root
  };

  LogWatch(int fd, size_t watchLimit, std::vector<LogFolder> roots);

  bool setUpAll();
  bool setUpRoot(size_t root);
  void tearDownRoot(size_t root);
  // Watches and lists `top` and every folder below it; failures to enter a
  // folder count in its parent.
  bool addTree(const LogFolder& top);
  // Lists one known folder again: its files, failures and subfolders.
  bool relist(const std::string& path);
  void removeTree(const std::string& path);
  int addWatch(const std::string& path, bool follow, uint32_t mask);
  void dropWatchUse(int wd, const std::string* folder, std::optional<size_t> root);
  void countFailureAbove(const std::string& path);
  bool takeInNames(std::map<std::pair<std::string, std::string>, bool>& names);
  void countFailures();

  int fd_;
  size_t watchLimit_;
  std::vector<Root> roots_;
  std::map<std::string, Folder> folders_;  // by path: a subtree is a range
  std::map<std::string, LogFile> files_;   // by path on disk
  std::unordered_map<int, Watch> watches_;
  std::vector<std::string> changed_;
  bool changedAll_ = true;
  int64_t failures_ = 0;  // of the roots and folders, counted after each change
};

}  // namespace tq
