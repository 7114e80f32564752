// Finding the log files under the two roots: Codex "sessions" and
// "archived_sessions" (".jsonl", and ".jsonl.zst" when no plain twin exists),
// Claude Code "projects" (".jsonl"). Hidden entries are skipped and symbolic
// links are never followed, so a link loop cannot trap the walk.
#pragma once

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

}  // namespace tq
