#include "core/receipts/log_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace tq {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

class Walker {
 public:
  Walker(Provider provider, LogListing& listing) : provider_(provider), listing_(listing) {}

  // Lists `folder` and everything below it. False when it cannot be opened at all.
  bool walkRoot(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    walk(dir, folder);
    return true;
  }

 private:
  void walk(DIR* dir, const std::string& folder) {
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
        descend(dirFd, name, path);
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
          descend(dirFd, name, path);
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

  void descend(int parentFd, const char* name, const std::string& path) {
    int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* sub = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!sub) {
      if (fd >= 0) ::close(fd);
      ++listing_.failed;
      return;
    }
    walk(sub, path);
  }

  void consider(int dirFd, const char* name, const std::string& path) {
    std::string_view n(name);
    bool compressed = provider_ == Provider::codex && endsWith(n, ".jsonl.zst");
    std::string logical;
    if (endsWith(n, ".jsonl")) {
      logical = path;
    } else if (compressed) {
      logical = path.substr(0, path.size() - 4);
      if (exists(logical)) return;  // the plain file is read instead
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

}  // namespace

FileStamp stampOf(uint64_t bytes, int64_t seconds, int64_t nanoseconds, uint64_t inode) {
  // One fixed formula, so an unchanged file gives the identical double after a restart.
  Instant modified = static_cast<double>(seconds - static_cast<int64_t>(kUnixToReference)) +
                     static_cast<double>(nanoseconds) / 1e9;
  return FileStamp{bytes, modified, inode};
}

LogListing listLogFiles(const LogLocations& locations) {
  LogListing listing;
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
      Walker walker(provider, listing);
      if (walker.walkRoot(folder)) {
        listing.readableProviders.insert(provider);
      } else {
        ++listing.failed;
      }
    }
  }
  return listing;
}

}  // namespace tq
