// Small file helpers over POSIX: whole-file reads into padded buffers,
// atomic replacement of a file, stamps read without following a final
// symbolic link, what tells one version of a file from the next, the
// user's home folder and whether a file is a program. All report failures
// as Error values, never by throwing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/support/result.h"

namespace tq {

// Owns an open file descriptor and closes it.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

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

// One version of a file: writing it in place or replacing it by a rename
// changes at least one of these (a new file has its own inode and change
// time even where the file system hands out a freed inode number again).
struct FileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t bytes = 0;
  int64_t modifiedNanoseconds = 0;  // since 1970
  int64_t changedNanoseconds = 0;
  bool operator==(const FileVersion&) const = default;
};

// Reads a whole file that must be a regular one (following links): a FIFO,
// folder or device fails with EINVAL instead of blocking or being read.
// With `ownFile`, for a file this program keeps for itself, a link at `path`
// is not followed (ELOOP) and a file of another user fails with EPERM.
// kNoSuchFile when nothing is there. With `version`, the version read; with
// `opened`, the file stays open there, to read parts of it again later.
Expected<std::string> readRegularFile(const std::filesystem::path& path, FileVersion* version = nullptr,
                                      FileDescriptor* opened = nullptr, bool ownFile = false);

// Writes all of `content` to `fd`, again after short writes; fails with errno.
Status writeAll(int fd, std::string_view content);

// Creates `folder` and its missing parents with mode 0700; an existing
// folder is fine, anything else standing there fails with ENOTDIR.
Status createFolders(const std::filesystem::path& folder);

// Replaces `path` atomically: writes a hidden temporary file ".<prefix><UUID>"
// with mode 0600 in the same folder (creating missing folders with mode
// 0700), flushes it to disk, and renames it over `path`. When `path` is a
// symbolic link, its final target is replaced and the link stays. The
// temporary file is removed in every case. kWriteFailed when the temporary
// file cannot be written, kPosix with the rename's errno when the rename
// fails. Without `flush`, for files that can be made again, the content is
// left to the system to write out in its own time.
Status replaceFileAtomically(const std::filesystem::path& path, std::string_view content,
                             std::string_view tempPrefix, bool flush = true);
// The same, with the content written to the temporary file's descriptor by
// `write`, so that it need never be held whole. A kPosix failure of `write`
// fails as kWriteFailed naming the temporary file; any other as it is.
// With `written`, the file is opened for reading as well and stays open
// there once it has replaced `path`.
Status replaceFileAtomically(const std::filesystem::path& path, const std::function<Status(int fd)>& write,
                             std::string_view tempPrefix, bool flush = true, FileDescriptor* written = nullptr);
// The same for a file that is this program's own (a file derived from
// another, beside it): a link at `path` is never followed but replaced by
// the new file, and so is anything else there but a folder; an empty folder
// there is removed first.
Status replaceOwnFileAtomically(const std::filesystem::path& path, const std::function<Status(int fd)>& write,
                                std::string_view tempPrefix, bool flush);

// What stands at a path of this `mode`, for messages: "a symbolic link",
// "a folder", "a named pipe (FIFO)", "a socket", "a device", and "not a
// regular file" for anything else.
const char* fileKindText(mode_t mode);

// Fails with a message for the user when something other than a regular
// file of this user stands at `path` (a symbolic link, wherever it leads, a
// folder, a FIFO, another user's file): "<what> <path> is a symbolic link;
// remove it." Nothing there, or a regular file of this user, is fine. ELOOP
// for a link, EISDIR for a folder, EPERM for another user's file, EINVAL
// for anything else.
Status checkOwnFile(const std::filesystem::path& path, std::string_view what);

// Appends `content` to the regular file of this user at `path` (never
// through a symbolic link; another user's file fails with EPERM) and
// flushes it to disk; with `start`, the file is created or emptied
// first (mode 0600) and its folder entry flushed too; with `cutTo`, the file
// is first cut back to that many bytes. A failed write (a full disk) cuts
// the file back to where it stood, so no torn line stays where that works.
Status appendDurably(const std::filesystem::path& path, std::string_view content, bool start,
                     std::optional<uint64_t> cutTo = std::nullopt);

// The path `path` leads to once symbolic links in its last component are
// followed (a relative link target counts from the link's folder); `path`
// itself when that is no link. The target need not exist. ELOOP after 40 links.
Expected<std::filesystem::path> finalTarget(const std::filesystem::path& path);

// Whether `name` is one of the hidden temporary files that
// replaceFileAtomically names ".<prefix><UUID>".
bool isTemporaryName(std::string_view name, std::string_view tempPrefix);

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

// Whether `path` leads, following symbolic links, to a regular file this
// process may execute. Programs are often installed as links into a package
// folder, so a link to one counts as the program.
bool isExecutableFile(const std::filesystem::path& path);

// The user's home folder: $HOME when it is an absolute path (a relative or
// empty one names no home folder), else this user's entry in the password
// database, else "/".
std::filesystem::path homeFolder();

// The version of the file at `path` (following links unless `followLink` is
// false, then that of a link itself); none when nothing is there.
Expected<std::optional<FileVersion>> versionOf(const std::filesystem::path& path, bool followLink = true);
// The version of an open file.
Expected<FileVersion> versionOf(int fd);

}  // namespace tq
