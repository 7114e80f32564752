#include "core/receipts/log_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <thread>

namespace tq {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether `name` exists in the folder open as `dirFd`: looked up from the
// folder, not by a whole path resolved again from the root.
bool existsIn(int dirFd, const std::string& name) {
  struct stat st;
  return ::fstatat(dirFd, name.c_str(), &st, 0) == 0;
}

// A folder still to be listed. Only a root may be a symbolic link.
struct Folder {
  std::string path;
  Provider provider = Provider::codex;
  bool root = false;
};

class Walker {
 public:
  Walker(Provider provider, LogListing& listing) : provider_(provider), listing_(listing) {}

  // Lists `folder` and everything below it.
  void walkAll(const Folder& folder) { walkOpened(open(folder), folder.path, nullptr); }

  // Lists `folder` alone: its log files go to the listing, its subfolders to
  // `subfolders`.
  void walkOne(const Folder& folder, std::vector<Folder>& subfolders) {
    walkOpened(open(folder), folder.path, &subfolders);
  }

 private:
  static int open(const Folder& folder) {
    const int noFollow = folder.root ? 0 : O_NOFOLLOW;
    return ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow);
  }

  // Closes `fd` in every case.
  void walkOpened(int fd, const std::string& path, std::vector<Folder>* subfolders) {
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
      if (fd >= 0) ::close(fd);
      ++listing_.failed;
      return;
    }
    walk(dir, path, subfolders);
  }

  void walk(DIR* dir, const std::string& folder, std::vector<Folder>* subfolders) {
    int dirFd = ::dirfd(dir);
    for (;;) {
      errno = 0;
      dirent* entry = ::readdir(dir);
      if (!entry) {
        if (errno != 0) ++listing_.failed;
        break;
      }
      const char* name = entry->d_name;
      if (name[0] == '.') continue;  // hidden, and "." and ".."
      std::string path = folder + "/" + name;
      unsigned char type = entry->d_type;
      if (type == DT_DIR) {
        descend(dirFd, name, std::move(path), subfolders);
        continue;
      }
      if (type == DT_UNKNOWN) {
        // Some file systems do not say what an entry is: ask, without
        // following a link, before the name decides anything.
        struct stat st;
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          ++listing_.failed;  // vanished or not inspectable
          continue;
        }
        if (S_ISDIR(st.st_mode)) {
          descend(dirFd, name, std::move(path), subfolders);
          continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
      } else if (type != DT_REG) {
        continue;  // links, FIFOs, sockets, devices
      }
      consider(dirFd, name, path);
    }
    ::closedir(dir);
  }

  void descend(int parentFd, const char* name, std::string path, std::vector<Folder>* subfolders) {
    if (subfolders) {
      subfolders->push_back(Folder{std::move(path), provider_, false});
      return;
    }
    walkOpened(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), path, nullptr);
  }
  void consider(int dirFd, const char* name, const std::string& path) {
    std::string_view n(name);
    bool compressed = provider_ == Provider::codex && endsWith(n, ".jsonl.zst");
    std::string logical;
    if (endsWith(n, ".jsonl")) {
      logical = path;
    } else if (compressed) {
      logical = path.substr(0, path.size() - 4);
      if (existsIn(dirFd, std::string(n.substr(0, n.size() - 4)))) return;  // the plain file is read instead
    } else {
      return;
    }
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ++listing_.failed;  // vanished or not inspectable
      return;
    }
    if (!S_ISREG(st.st_mode)) return;
    listing_.files.push_back(LogFile{path, std::move(logical),
                                     stampOf(static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec,
                                             st.st_mtim.tv_nsec, static_cast<uint64_t>(st.st_ino)),
                                     provider_, compressed});
  }

  Provider provider_;
  LogListing& listing_;
};

// Folders listed one level at a time before the walk is shared out, so that
// each thread gets many subtrees rather than one big one.
constexpr size_t kFoldersToShare = 64;

}  // namespace

FileStamp stampOf(uint64_t bytes, int64_t seconds, int64_t nanoseconds, uint64_t inode) {
  // One fixed formula, so an unchanged file gives the identical double after a restart.
  Instant modified = static_cast<double>(seconds - static_cast<int64_t>(kUnixToReference)) +
                     static_cast<double>(nanoseconds) / 1e9;
  return FileStamp{bytes, modified, inode};
}

LogListing listLogFiles(const LogLocations& locations) {
  LogListing listing;
  std::vector<Folder> level;
  for (Provider provider : kAllProviders) {
    std::vector<std::string> folders;
    if (provider == Provider::codex) {
      folders = {(locations.codex / "sessions").string(), (locations.codex / "archived_sessions").string()};
    } else {
      folders = {(locations.claude / "projects").string()};
    }
    for (const std::string& folder : folders) {
      struct stat st;
      if (::stat(folder.c_str(), &st) != 0) continue;  // missing: nothing to count
      DIR* dir = ::opendir(folder.c_str());
      if (!dir) {
        ++listing.failed;
        continue;
      }
      ::closedir(dir);
      listing.readableProviders.insert(provider);
      level.push_back(Folder{folder, provider, true});
    }
  }

  // A file's stamp costs a system call each, and a long history has tens of
  // thousands of files: the subtrees are listed on several threads. The
  // order of the files does not matter to anyone.
  while (!level.empty() && level.size() < kFoldersToShare) {
    std::vector<Folder> next;
    for (const Folder& f : level) Walker(f.provider, listing).walkOne(f, next);
    level = std::move(next);
  }
  const std::vector<Folder> shared = std::move(level);
  const size_t threads = std::min<size_t>({shared.size(), std::max(1u, std::thread::hardware_concurrency()), 4});
  std::vector<LogListing> parts(threads);
  std::atomic<size_t> nextFolder{0};
  auto work = [&](LogListing& part) {
    part.files.reserve(4096);
    for (size_t i = nextFolder++; i < shared.size(); i = nextFolder++) {
      Walker(shared[i].provider, part).walkAll(shared[i]);
    }
  };
  std::vector<std::thread> workers;
  for (size_t t = 1; t < threads; ++t) workers.emplace_back(work, std::ref(parts[t]));
  if (threads > 0) work(parts[0]);
  for (std::thread& w : workers) w.join();

  // Into the largest part, which then needs the fewest moves.
  size_t total = listing.files.size();
  for (const LogListing& part : parts) total += part.files.size();
  auto largest = std::max_element(parts.begin(), parts.end(), [](const LogListing& a, const LogListing& b) {
    return a.files.size() < b.files.size();
  });
  if (largest != parts.end() && largest->files.size() > listing.files.size()) std::swap(listing.files, largest->files);
  listing.files.reserve(total);
  for (LogListing& part : parts) {
    std::move(part.files.begin(), part.files.end(), std::back_inserter(listing.files));
    listing.failed += part.failed;
  }
  return listing;
}

}  // namespace tq
