// Small file helpers over POSIX: whole-file reads into padded buffers,
// atomic replacement of a file, and stamps read without following a final
// symbolic link. All report failures as Error values, never by throwing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/support/result.h"

namespace tq {

// A byte buffer with `padding` readable bytes after its end, reused across
// reads so large files do not each touch fresh memory.
class ReadBuffer {
 public:
  explicit ReadBuffer(size_t padding = 64) : padding_(padding) {}
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ReadBuffer(ReadBuffer&&) = default;
  ReadBuffer& operator=(ReadBuffer&&) = default;

  const char* data() const { return bytes_.data(); }
  char* data() { return bytes_.data(); }
  size_t size() const { return size_; }
  std::string_view view() const { return {bytes_.data(), size_}; }

  void clear() { size_ = 0; }
  // Makes room for `extra` more bytes after size() and returns where they go.
  char* grow(size_t extra);
  void commit(size_t added) { size_ += added; }
  // Frees the memory when the buffer grew beyond `keep` bytes.
  void shrinkTo(size_t keep);

 private:
  std::string bytes_;  // capacity grows; size_ tracks the used part
  size_t size_ = 0;
  size_t padding_;
};

// Reads from `fd` until end of file into `buffer` (appending). When `limit`
// is given and the content would exceed it, stops and returns false in
// `withinLimit`. Fails with the read's errno.
Status readAll(int fd, ReadBuffer& buffer, std::optional<uint64_t> limit, bool& withinLimit);

// Reads a whole file; kNoSuchFile when it does not exist.
Expected<std::string> readFile(const std::filesystem::path& path);

// Replaces `path` atomically: writes a hidden temporary file ".<prefix><UUID>"
// with mode 0600 in the same folder (creating missing folders with mode
// 0700), flushes it to disk, and renames it over `path`. The temporary file
// is removed in every case. kWriteUnknown when the temporary file cannot be
// written, kPosix with the rename's errno when the rename fails.
Status replaceFileAtomically(const std::filesystem::path& path, std::string_view content,
                             std::string_view tempPrefix);

// A random version-4 UUID in canonical upper-case form (36 characters).
std::string randomUUID();

struct FileAttributes {
  uint64_t bytes = 0;
  int64_t modifiedSeconds = 0;  // since 1970, UTC
  int64_t modifiedNanoseconds = 0;
  uint64_t inode = 0;
  bool regular = false;
};

// lstat: attributes of the entry itself, never of a symbolic link's target.
Expected<FileAttributes> attributesOf(const std::filesystem::path& path);

}  // namespace tq
