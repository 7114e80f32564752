#include "core/receipts/log_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tq {

namespace {

constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;
// Above a root only the name on the way to it matters; appends to the files
// beside it (an assistant's history, its own logs) need not wake anything.
constexpr uint32_t kAboveMask =
    IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kSelfGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// Whether the notifications of the file system holding `path` cover every
// change: on network and user-space file systems they miss what another
// machine or the daemon itself changed.
bool notifiesOfEveryChange(const std::string& path) {
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) return true;  // gone: its parent hears of it
  switch (static_cast<uint32_t>(fs.f_type)) {
    case 0x6969u:      // NFS
    case 0x517Bu:      // SMB
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
    case 0x65735546u:  // FUSE
    case 0x01021997u:  // 9p
    case 0x00C36400u:  // Ceph
    case 0x5346414Fu:  // AFS
    case 0x73757245u:  // Coda
    case 0x47504653u:  // GPFS
      return false;
    default:
      return true;
  }
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The keys of a map that lie inside the folder `path`: [path/, path0), as
// '0' follows '/'.
template <class Map>
std::pair<typename Map::iterator, typename Map::iterator> inside(Map& map, const std::string& path) {
  return {map.lower_bound(path + "/"), map.lower_bound(path + "0")};
}

bool sameFolder(const LogFolder& a, const LogFolder& b) { return a.device == b.device && a.inode == b.inode; }

}  // namespace

std::unique_ptr<LogWatch> LogWatch::start(const LogLocations& locations, size_t watchLimit) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  std::unique_ptr<LogWatch> watch(new LogWatch(fd, watchLimit, logRootPaths(locations)));
  if (!watch->setUpAll()) return nullptr;
  watch->countFailures();
  return watch;
}

LogWatch::LogWatch(int fd, size_t watchLimit, std::vector<LogFolder> roots) : fd_(fd), watchLimit_(watchLimit) {
  for (LogFolder& folder : roots) {
    Root root;
    root.folder = std::move(folder);
    roots_.push_back(std::move(root));
  }
}

LogWatch::~LogWatch() {
  if (fd_ >= 0) ::close(fd_);  // ends every watch
}

bool LogWatch::setUpAll() {
  changedAll_ = true;
  for (size_t i = 0; i < roots_.size(); ++i) {
    if (!setUpRoot(i)) return false;
  }
  return true;
}

int LogWatch::addWatch(const std::string& path, bool follow, uint32_t mask) {
  if (watches_.size() >= watchLimit_) {
    errno = ENOSPC;
    return -1;
  }
  // Added to what an earlier watch of the same folder asked, never in place of it.
  return ::inotify_add_watch(fd_, path.c_str(), mask | IN_MASK_ADD | (follow ? 0 : IN_DONT_FOLLOW));
}

bool LogWatch::setUpRoot(size_t index) {
  Root& root = roots_[index];
  root.readable = false;
  root.failed = false;
  // The nearest folder above the root that exists is watched before the
  // root is looked at, so a root made meanwhile is heard of. A folder made
  // on the way while that watch was added is gone up to again.
  std::string below = root.folder.path;
  std::string above = parentOf(below);
  for (;;) {
    while (above != "/" && !isFolder(above)) {
      below = above;
      above = parentOf(above);
    }
    const int wd = addWatch(above, true, kAboveMask);
    if (wd < 0 || !notifiesOfEveryChange(above)) return false;
    watches_[wd].waiting.push_back(index);
    root.aboveWd = wd;
    root.awaited = nameOf(below);
    if (below == root.folder.path || !isFolder(below)) break;
    dropWatchUse(wd, nullptr, index);
    above = below;
    below = root.folder.path;
    while (parentOf(below) != above) below = parentOf(below);
  }
  if (below != root.folder.path) return true;  // not there yet
  const LogRootState state = logRootState(root.folder);
  if (state == LogRootState::missing) return true;  // nothing to count
  if (state == LogRootState::unreadable) {
    root.failed = true;
    return true;
  }
  root.readable = true;
  return addTree(root.folder);
}

void LogWatch::tearDownRoot(size_t index) {
  Root& root = roots_[index];
  if (root.aboveWd >= 0) dropWatchUse(root.aboveWd, nullptr, index);
  root.aboveWd = -1;
  root.readable = false;
  root.failed = false;
  removeTree(root.folder.path);
}

void LogWatch::dropWatchUse(int wd, const std::string* folder, std::optional<size_t> root) {
  auto it = watches_.find(wd);
  if (it == watches_.end()) return;
  Watch& watch = it->second;
  if (folder && watch.folder == *folder) watch.folder.clear();
  if (root) watch.waiting.erase(std::remove(watch.waiting.begin(), watch.waiting.end(), *root), watch.waiting.end());
  if (watch.folder.empty() && watch.waiting.empty()) {
    ::inotify_rm_watch(fd_, wd);
    watches_.erase(it);
  }
}

void LogWatch::countFailureAbove(const std::string& path) {
  auto parent = folders_.find(parentOf(path));
  if (parent != folders_.end()) {
    ++parent->second.failed;
    return;
  }
  for (Root& root : roots_) {
    if (root.folder.path == path) {
      root.readable = false;
      root.failed = true;
    }
  }
}

bool LogWatch::addTree(const LogFolder& top) {
  // Each folder is watched before it is listed: what changes after the
  // listing is heard of, what changed before it is listed.
  std::vector<LogFolder> pending{top};
  LogListing listed;
  while (!pending.empty()) {
    const LogFolder folder = std::move(pending.back());
    pending.pop_back();
    const int wd = addWatch(folder.path, folder.depth == 0, kFolderMask);
    if (wd < 0) {
      const int err = errno;
      if (err == ENOSPC || err == ENOMEM) return false;
      if (err != ENOENT) countFailureAbove(folder.path);  // ENOENT: gone since, as its parent will hear
      continue;
    }
    Watch& watch = watches_[wd];
    if (!watch.folder.empty() && watch.folder != folder.path) return false;  // one folder reached twice
    if (!notifiesOfEveryChange(folder.path)) return false;
    watch.folder = folder.path;
    listed.files.clear();
    listed.failed = 0;
    listLogFolder(folder, listed, pending);
    folders_[folder.path] = Folder{folder, wd, listed.failed};
    for (LogFile& file : listed.files) {
      changed_.push_back(file.file);
      std::string key = file.file;
      files_.insert_or_assign(std::move(key), std::move(file));
    }
  }
  return true;
}

void LogWatch::removeTree(const std::string& path) {
  auto own = folders_.find(path);
  if (own != folders_.end()) {
    dropWatchUse(own->second.wd, &own->first, std::nullopt);
    folders_.erase(own);
  }
  auto [from, to] = inside(folders_, path);
  for (auto it = from; it != to; ++it) dropWatchUse(it->second.wd, &it->first, std::nullopt);
  folders_.erase(from, to);
  auto [first, last] = inside(files_, path);
  for (auto it = first; it != last; ++it) changed_.push_back(it->first);
  files_.erase(first, last);
}

bool LogWatch::relist(const std::string& path) {
  auto own = folders_.find(path);
  if (own == folders_.end()) return true;
  LogListing listed;
  std::vector<LogFolder> subfolders;
  listLogFolder(own->second.folder, listed, subfolders);
  own->second.failed = listed.failed;
  const auto direct = [&](const std::string& key) { return key.find('/', path.size() + 1) == std::string::npos; };
  auto [first, last] = inside(files_, path);
  for (auto it = first; it != last;) {
    if (direct(it->first)) {
      changed_.push_back(it->first);
      it = files_.erase(it);
    } else {
      ++it;
    }
  }
  for (LogFile& file : listed.files) {
    changed_.push_back(file.file);
    std::string key = file.file;
    files_.insert_or_assign(std::move(key), std::move(file));
  }
  std::set<std::string> gone;
  auto [from, to] = inside(folders_, path);
  for (auto it = from; it != to; ++it) {
    if (direct(it->first)) gone.insert(it->first);
  }
  for (const LogFolder& sub : subfolders) {
    gone.erase(sub.path);
    auto known = folders_.find(sub.path);
    if (known != folders_.end() && sameFolder(known->second.folder, sub)) continue;
    removeTree(sub.path);
    if (!addTree(sub)) return false;
  }
  for (const std::string& folder : gone) removeTree(folder);
  return true;
}

bool LogWatch::update() {
  changed_.clear();
  changedAll_ = false;
  bool overflow = false;
  std::vector<bool> rootsDue(roots_.size(), false);
  // The names to look at, by folder and name: whether one may be a folder.
  std::map<std::pair<std::string, std::string>, bool> names;
  alignas(inotify_event) char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) return false;
    for (const char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        overflow = true;
        continue;
      }
      auto watch = watches_.find(event->wd);
      if (watch == watches_.end()) continue;  // one given up meanwhile
      const std::string name = event->len ? std::string(event->name) : std::string();
      for (size_t root : watch->second.waiting) {
        if ((event->mask & kSelfGone) || name == roots_[root].awaited) rootsDue[root] = true;
      }
      const std::string& folder = watch->second.folder;
      if (folder.empty()) continue;
      if (name.empty()) {
        // The folder itself: its attributes reach its parent's watch as a
        // name too; once gone, a root is set up again and any other folder
        // is looked at from its parent.
        if (!(event->mask & kSelfGone)) continue;
        bool isRoot = false;
        for (size_t i = 0; i < roots_.size(); ++i) {
          if (roots_[i].folder.path == folder) isRoot = rootsDue[i] = true;
        }
        if (!isRoot) names[{parentOf(folder), nameOf(folder)}] = true;
        continue;
      }
      if (name[0] == '.') continue;  // hidden: never listed
      names[{folder, name}] |= (event->mask & IN_ISDIR) != 0;
      // A plain Codex log hides its compressed twin, and shows it again once gone.
      if (name.ends_with(".jsonl")) {
        auto known = folders_.find(folder);
        if (known != folders_.end() && known->second.folder.provider == Provider::codex) {
          names.try_emplace({folder, name + ".zst"}, false);
        }
      }
    }
  }
  if (overflow) {
    // Events were lost: everything is listed again, under new watches.
    ::close(fd_);
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    folders_.clear();
    files_.clear();
    watches_.clear();
    changed_.clear();
    for (Root& root : roots_) root.aboveWd = -1;
    if (fd_ < 0 || !setUpAll()) return false;
    countFailures();
    return true;
  }
  const bool quiet = names.empty() && std::find(rootsDue.begin(), rootsDue.end(), true) == rootsDue.end();
  if (quiet) return true;
  for (size_t i = 0; i < roots_.size(); ++i) {
    if (!rootsDue[i]) continue;
    tearDownRoot(i);
    if (!setUpRoot(i)) return false;
  }
  if (!takeInNames(names)) return false;
  countFailures();
  return true;
}

void LogWatch::countFailures() {
  failures_ = 0;
  for (const Root& root : roots_) failures_ += root.failed ? 1 : 0;
  for (const auto& [path, folder] : folders_) failures_ += folder.failed;
}

bool LogWatch::takeInNames(std::map<std::pair<std::string, std::string>, bool>& names) {
  // Folders that went or were replaced leave first, so that a folder
  // renamed within the tree is watched anew under its new name.
  struct Found {
    LogEntry entry;
    std::string path;
    LogFile file;
    LogFolder subfolder;
  };
  std::vector<Found> found;
  std::set<std::string> relists;
  for (const auto& [key, mayBeFolder] : names) {
    const auto& [folderPath, name] = key;
    auto folder = folders_.find(folderPath);
    if (folder == folders_.end()) continue;  // gone with its parent, or listed anew
    Found f;
    f.path = folderPath + "/" + name;
    auto known = folders_.find(f.path);
    f.entry = inspectLogEntry(folder->second.folder, name, mayBeFolder || known != folders_.end(), f.file,
                              f.subfolder);
    if (known != folders_.end()) {
      if (f.entry != LogEntry::folder || !sameFolder(known->second.folder, f.subfolder)) {
        removeTree(f.path);
      } else if (known->second.failed > 0) {
        relists.insert(f.path);  // its permissions may have changed
      }
    }
    if (f.entry != LogEntry::file && files_.erase(f.path)) changed_.push_back(f.path);
    // A failure counted in the folder is counted anew by listing it again.
    if (f.entry == LogEntry::failed || folder->second.failed > 0) relists.insert(folderPath);
    if (f.entry == LogEntry::file || f.entry == LogEntry::folder) found.push_back(std::move(f));
  }
  for (Found& f : found) {
    if (f.entry == LogEntry::file) {
      if (!folders_.count(parentOf(f.path))) continue;
      changed_.push_back(f.path);
      files_.insert_or_assign(f.path, std::move(f.file));
    } else if (!folders_.count(f.subfolder.path) && folders_.count(parentOf(f.path))) {
      if (!addTree(f.subfolder)) return false;
    }
  }
  for (const std::string& path : relists) {
    if (!relist(path)) return false;
  }
  return true;
}

LogListing LogWatch::listing(const std::set<std::string>* only) const {
  LogListing out;
  for (const Root& root : roots_) {
    if (root.readable) out.readableProviders.insert(root.folder.provider);
  }
  out.failed = failures_;
  if (only) {
    for (const std::string& path : *only) {
      auto it = files_.find(path);
      if (it != files_.end()) out.files.push_back(it->second);
    }
  } else {
    out.files.reserve(files_.size());
    for (const auto& [path, file] : files_) out.files.push_back(file);
  }
  return out;
}

}  // namespace tq
