// Finding the log files under the two roots: Codex "sessions" and
// "archived_sessions" (".jsonl", and ".jsonl.zst" when no plain twin exists),
// Claude Code "projects" (".jsonl"). Hidden entries are skipped and symbolic
// links are never followed, so a link loop cannot trap the walk.
//
// The walk keeps one folder open per listing thread and no recursion on the
// call stack, so a tree of any depth lists; a folder more than
// kMaxLogFolderDepth levels below its root, or whose path would pass
// PATH_MAX, is not entered and counts as failed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/logs/log_locations.h"
#include "core/receipts/ledger.h"

namespace tq {

struct LogFile {
  std::string file;         // the file on disk
  std::string logicalFile;  // the plain ".jsonl" path it stands for
  FileStamp stamp;
  Provider provider = Provider::codex;
  bool compressed = false;
};

struct LogListing {
  std::vector<LogFile> files;
  std::set<Provider> readableProviders;
  int64_t failed = 0;  // folders that could not be listed, entries that could not be inspected
};

// Every log file under the roots, in no particular order.
LogListing listLogFiles(const LogLocations& locations);

// The stamp of an lstat result: size, modification time, inode.
FileStamp stampOf(uint64_t bytes, int64_t seconds, int64_t nanoseconds, uint64_t inode);
FileStamp stampOfStat(const struct stat& st);

// --- The pieces of the walk, for a caller that follows the tree itself ---

// Deeper folders are not entered: the assistants nest their logs a few levels.
inline constexpr int kMaxLogFolderDepth = 64;

// A folder of logs, `depth` levels below its root (a root: 0). A subfolder
// carries the device and inode seen in its parent, and is listed only if it
// still is that folder.
struct LogFolder {
  std::string path;
  Provider provider = Provider::codex;
  int depth = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

// Whether the root `root` (depth 0) is there, through a link or not, and
// can be opened to list.
enum class LogRootState { missing, unreadable, readable };
LogRootState logRootState(const LogFolder& root);

// The roots that exist, in a fixed order; `listing` takes their providers
// as readable, and counts a root that exists but cannot be opened as failed.
std::vector<LogFolder> logRoots(const LogLocations& locations, LogListing& listing);
// The roots' paths and providers, whether they exist or not.
std::vector<LogFolder> logRootPaths(const LogLocations& locations);

// Lists one folder: its log files go to `listing`, its subfolders to
// `subfolders` (a subfolder too deep to enter counts as failed instead).
// False, with the folder counted as failed, when it could not be listed.
bool listLogFolder(const LogFolder& folder, LogListing& listing, std::vector<LogFolder>& subfolders);

// What the entry `name` of `folder` is now, looked at alone; a log file
// fills `file`, a folder to enter fills `subfolder`. Unless `mayBeFolder`,
// a name no log can have is taken as none without looking.
enum class LogEntry { none, file, folder, failed };
LogEntry inspectLogEntry(const LogFolder& folder, const std::string& name, bool mayBeFolder, LogFile& file,
                         LogFolder& subfolder);

// Folders listed by this process so far, by any of the above (for tests
// that count how often a refresh lists the tree).
uint64_t logFoldersListed();

}  // namespace tq
