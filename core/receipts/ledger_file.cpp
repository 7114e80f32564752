#include "core/receipts/ledger_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <simdjson.h>

#include "core/support/text.h"

// Implementation details: the lock file is ".<name>.lock" and the snapshot
// ".<name>.snapshot" beside the final target of the ledger path, so every
// link to one ledger shares them.
// Temporary files are ".<stem>-<UUID>" (".receipts-<UUID>" for
// receipts.json); any that exists when the lock is taken belongs to a writer
// that died, since writers hold the lock until their rename.

namespace tq {

namespace {

std::string tempPrefix(const std::filesystem::path& target) { return target.stem().string() + "-"; }

std::filesystem::path lockFileOf(const std::filesystem::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".lock");
}

std::filesystem::path snapshotFileOf(const std::filesystem::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".snapshot");
}

const char* kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// Removes the temporary files of dead writers from `folder`; a file that
// cannot be removed stays, as it did before.
void removeStaleTemporaries(const std::filesystem::path& folder, const std::string& prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dirFd = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (isTemporaryName(entry->d_name, prefix)) ::unlinkat(dirFd, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

Status LedgerFile::checkPath(const std::filesystem::path& url) {
  if (url.empty()) return Error::posix(EINVAL, "Cannot use an empty path as the receipt store.");
  auto target = finalTarget(url);
  if (!target.ok()) return target.error();
  struct stat st;
  if (::stat(target->c_str(), &st) != 0 || S_ISREG(st.st_mode)) return okStatus();  // missing: the first save makes it
  return Error::posix(EINVAL, "Cannot use " + url.string() + " as the receipt store: it is " + kindOf(st.st_mode) +
                                  ", not a regular file.");
}

Expected<std::filesystem::path> LedgerFile::lockPath(const std::filesystem::path& url) {
  auto target = finalTarget(url);
  if (!target.ok()) return target.error();
  return lockFileOf(*target);
}

Expected<std::filesystem::path> LedgerFile::snapshotPath() const {
  auto target = finalTarget(url_);
  if (!target.ok()) return target.error();
  return snapshotFileOf(*target);
}

Status LedgerFile::writeSnapshot(std::string_view content) const {
  auto target = finalTarget(url_);
  if (!target.ok()) return target.error();
  return replaceFileAtomically(snapshotFileOf(*target), content, tempPrefix(*target), false);
}

Expected<std::optional<FileLock>> LedgerFile::lock(const std::function<void()>& waiting, bool createFolder) {
  auto target = finalTarget(url_);
  if (!target.ok()) return target.error();
  const std::filesystem::path folder = target->parent_path();
  if (createFolder) {
    Status made = createFolders(folder);
    if (!made.ok()) return made.error();
  } else {
    struct stat st;
    if (!folder.empty() && ::stat(folder.c_str(), &st) != 0 && errno == ENOENT) return std::optional<FileLock>();
  }
  auto lock = FileLock::acquire(lockFileOf(*target), waiting);
  if (!lock.ok()) return lock.error();
  removeStaleTemporaries(folder.empty() ? "." : folder, tempPrefix(*target));
  return std::optional<FileLock>(std::move(lock).value());
}

Expected<LedgerVersion> LedgerFile::version() const {
  auto file = versionOf(url_);
  if (!file.ok()) return file.error();
  return LedgerVersion{*file};
}

Expected<std::optional<Ledger>> LedgerFile::read(LedgerText* text, LedgerVersion* version) const {
  FileVersion read;
  auto bytes = readRegularFile(url_, &read);
  if (!bytes.ok()) {
    if (bytes.error().code == ErrorCode::kNoSuchFile) {
      if (version) *version = LedgerVersion{};
      return std::optional<Ledger>();
    }
    return bytes.error();
  }
  // Earlier versions wrote the bytes of a log path that is not UTF-8 as they
  // were, which no JSON reader takes. Such bytes stand only inside strings
  // there; escaped, they read as this version writes them, so the path is
  // still found and its file not imported twice.
  if (!simdjson::validate_utf8(bytes->data(), bytes->size())) *bytes = text::escapeIllFormed(*bytes);
  SourceSpans spans;
  auto ledger = decodeLedger(*bytes, text ? &spans : nullptr);
  if (!ledger.ok()) {
    return Error::decoding("The ledger " + url_.string() + " is not readable: " + ledger.error().message);
  }
  if (ledger->schemaVersion != kLedgerSchemaVersion) {
    return Error{ErrorCode::kReadUnknown,
                 "The ledger " + url_.string() + " has schema version " + std::to_string(ledger->schemaVersion) +
                     ", which this version cannot read.",
                 0};
  }
  if (text) *text = LedgerText(std::move(bytes).value(), std::move(spans));
  if (version) *version = LedgerVersion{read};
  return std::optional<Ledger>(std::move(ledger).value());
}

Status LedgerFile::write(std::string_view text, LedgerVersion* version) const {
  auto target = finalTarget(url_);
  if (!target.ok()) return target.error();
  Status written = replaceFileAtomically(*target, text, tempPrefix(*target));
  if (!written.ok()) return written;
  auto now = versionOf(*target);
  if (!now.ok()) return now.error();
  if (version) *version = LedgerVersion{*now};
  return okStatus();
}

}  // namespace tq
