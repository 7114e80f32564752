#include "core/receipts/log_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <iterator>
#include <thread>

namespace tq {

namespace {

std::atomic<uint64_t> foldersListed{0};

// The *at calls below look an entry up from `at` by `name`: a folder held
// open and a name in it while listing, or AT_FDCWD and the whole path when
// one entry is looked at alone.
struct EntryRef {
  int at;
  const char* name;
};

// A subfolder to enter later, unless it is too deep; `st` is its lstat.
LogEntry subfolderOf(const LogFolder& folder, std::string path, const struct stat& st, LogFolder& subfolder) {
  if (folder.depth + 1 > kMaxLogFolderDepth || path.size() + 1 >= PATH_MAX) return LogEntry::failed;
  subfolder = LogFolder{std::move(path), folder.provider, folder.depth + 1, st.st_dev, st.st_ino};
  return LogEntry::folder;
}

// What one entry of `folder` is. `type` is what the folder listing said
// (DT_UNKNOWN: ask the file system).
LogEntry classify(const LogFolder& folder, EntryRef ref, std::string_view name, unsigned char type, LogFile& file,
                  LogFolder& subfolder) {
  if (name.empty() || name[0] == '.') return LogEntry::none;  // hidden, and "." and ".."
  if (type != DT_DIR && type != DT_REG && type != DT_UNKNOWN) return LogEntry::none;  // links, FIFOs, devices
  std::string path;
  path.reserve(folder.path.size() + 1 + name.size());
  path.append(folder.path).append("/").append(name);
  const bool compressed = folder.provider == Provider::codex && name.ends_with(".jsonl.zst");
  // A file's name decides before anything costs a system call.
  if (type == DT_REG && !compressed && !name.ends_with(".jsonl")) return LogEntry::none;
  struct stat st;
  if (::fstatat(ref.at, ref.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Looked at alone, a name that is gone is simply no log; in a listing it
    // vanished between two calls, or cannot be inspected.
    return errno == ENOENT && ref.at == AT_FDCWD ? LogEntry::none : LogEntry::failed;
  }
  if (S_ISDIR(st.st_mode)) return subfolderOf(folder, std::move(path), st, subfolder);
  if (!S_ISREG(st.st_mode)) return LogEntry::none;
  std::string logical;
  if (name.ends_with(".jsonl")) {
    logical = path;
  } else if (compressed) {
    logical = path.substr(0, path.size() - 4);
    // The plain file is read instead, when there is one.
    const std::string plain = ref.at == AT_FDCWD ? logical : std::string(name.substr(0, name.size() - 4));
    struct stat twin;
    if (::fstatat(ref.at, plain.c_str(), &twin, 0) == 0) return LogEntry::none;
  } else {
    return LogEntry::none;
  }
  file = LogFile{std::move(path), std::move(logical), stampOfStat(st), folder.provider, compressed};
  return LogEntry::file;
}

// Opens `folder` to list it: a root through a link, any other only if it is
// still the folder its parent listed (not a link put in its place since).
int openFolder(const LogFolder& folder) {
  const int noFollow = folder.depth == 0 ? 0 : O_NOFOLLOW;
  const int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow);
  if (fd < 0 || folder.depth == 0) return fd;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_dev != folder.device || st.st_ino != folder.inode) {
    ::close(fd);
    return -1;
  }
  return fd;
}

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

FileStamp stampOfStat(const struct stat& st) {
  return stampOf(static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                 static_cast<uint64_t>(st.st_ino));
}

uint64_t logFoldersListed() { return foldersListed.load(); }

std::vector<LogFolder> logRootPaths(const LogLocations& locations) {
  return {LogFolder{(locations.codex / "sessions").string(), Provider::codex},
          LogFolder{(locations.codex / "archived_sessions").string(), Provider::codex},
          LogFolder{(locations.claude / "projects").string(), Provider::claude}};
}

LogRootState logRootState(const LogFolder& root) {
  struct stat st;
  if (::stat(root.path.c_str(), &st) != 0) return LogRootState::missing;
  const int fd = openFolder(root);
  if (fd < 0) return LogRootState::unreadable;
  ::close(fd);
  return LogRootState::readable;
}

std::vector<LogFolder> logRoots(const LogLocations& locations, LogListing& listing) {
  std::vector<LogFolder> roots;
  for (LogFolder& root : logRootPaths(locations)) {
    const LogRootState state = logRootState(root);
    if (state == LogRootState::missing) continue;  // nothing to count
    if (state == LogRootState::unreadable) {
      ++listing.failed;
      continue;
    }
    listing.readableProviders.insert(root.provider);
    roots.push_back(std::move(root));
  }
  return roots;
}

bool listLogFolder(const LogFolder& folder, LogListing& listing, std::vector<LogFolder>& subfolders) {
  const int fd = openFolder(folder);
  if (fd < 0) {
    ++listing.failed;
    return false;
  }
  ++foldersListed;
  // The entries are read straight from the kernel: a DIR stream would cost
  // three more system calls per folder, and a history has thousands.
  alignas(struct dirent64) char entries[32768];
  LogFile file;
  LogFolder subfolder;
  for (;;) {
    const ssize_t bytes = ::getdents64(fd, entries, sizeof entries);
    if (bytes <= 0) {
      if (bytes < 0) ++listing.failed;
      break;
    }
    for (ssize_t at = 0; at < bytes;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      at += entry->d_reclen;
      switch (classify(folder, EntryRef{fd, entry->d_name}, entry->d_name, entry->d_type, file, subfolder)) {
        case LogEntry::none:
          break;
        case LogEntry::file:
          listing.files.push_back(std::move(file));
          break;
        case LogEntry::folder:
          subfolders.push_back(std::move(subfolder));
          break;
        case LogEntry::failed:
          ++listing.failed;
          break;
      }
    }
  }
  ::close(fd);
  return true;
}

LogEntry inspectLogEntry(const LogFolder& folder, const std::string& name, bool mayBeFolder, LogFile& file,
                         LogFolder& subfolder) {
  const std::string path = folder.path + "/" + name;
  return classify(folder, EntryRef{AT_FDCWD, path.c_str()}, name, mayBeFolder ? DT_UNKNOWN : DT_REG, file,
                  subfolder);
}

LogListing listLogFiles(const LogLocations& locations) {
  LogListing listing;
  std::vector<LogFolder> level = logRoots(locations, listing);

  // A file's stamp costs a system call each, and a long history has tens of
  // thousands of files: the subtrees are listed on several threads. The
  // order of the files does not matter to anyone.
  while (!level.empty() && level.size() < kFoldersToShare) {
    std::vector<LogFolder> next;
    for (const LogFolder& f : level) listLogFolder(f, listing, next);
    level = std::move(next);
  }
  const std::vector<LogFolder> shared = std::move(level);
  const size_t threads = std::min<size_t>({shared.size(), std::max(1u, std::thread::hardware_concurrency()), 4});
  std::vector<LogListing> parts(threads);
  std::atomic<size_t> nextFolder{0};
  auto work = [&](LogListing& part) {
    part.files.reserve(4096);
    // Depth first through a stack of folders still to list, one open at a time.
    std::vector<LogFolder> pending;
    for (size_t i = nextFolder++; i < shared.size(); i = nextFolder++) {
      pending.push_back(shared[i]);
      while (!pending.empty()) {
        const LogFolder folder = std::move(pending.back());
        pending.pop_back();
        listLogFolder(folder, part, pending);
      }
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
