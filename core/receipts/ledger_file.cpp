#include "core/receipts/ledger_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <simdjson.h>

#include "core/receipts/ledger_journal.h"
#include "core/support/text.h"

// Implementation details: the journal is ".<name>.journal", the lock file
// ".<name>.lock" and the snapshot ".<name>.snapshot" beside the final target
// of the ledger path, so every link to one ledger shares them.
// Temporary files are ".<stem>-<UUID>" (".receipts-<UUID>" for
// receipts.json); any that exists when the lock is taken belongs to a writer
// that died, since writers hold the lock until their rename.

namespace tq {

namespace {

std::string tempPrefix(const std::filesystem::path& target) { return target.stem().string() + "-"; }

std::filesystem::path lockFileOf(const std::filesystem::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".lock");
}

std::filesystem::path journalFileOf(const std::filesystem::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".journal");
}

std::filesystem::path snapshotFileOf(const std::filesystem::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".snapshot");
}

// Removes the temporary files of dead writers from `folder`; a file that
// cannot be removed stays, as it did before.
void removeStaleTemporaries(const std::filesystem::path& folder, const std::string& prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dirFd = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (!isTemporaryName(entry->d_name, prefix)) continue;
    // A link goes as a link (never followed); an empty folder by that name goes too.
    if (::unlinkat(dirFd, entry->d_name, 0) != 0 && errno == EISDIR) ::unlinkat(dirFd, entry->d_name, AT_REMOVEDIR);
  }
  ::closedir(dir);
}

}  // namespace

Status LedgerFile::checkPath(const std::filesystem::path& path) {
  if (path.empty()) return Error::posix(EINVAL, "Cannot use an empty path as the receipt store.");
  auto target = finalTarget(path);
  if (!target.ok()) return target.error();
  struct stat st;
  if (::stat(target->c_str(), &st) != 0 || S_ISREG(st.st_mode)) return okStatus();  // missing: the first save makes it
  return Error::posix(EINVAL, "Cannot use " + path.string() + " as the receipt store: it is " + fileKindText(st.st_mode) +
                                  ", not a regular file.");
}

Expected<std::filesystem::path> LedgerFile::lockPath(const std::filesystem::path& path) {
  auto target = finalTarget(path);
  if (!target.ok()) return target.error();
  return lockFileOf(*target);
}

Expected<std::filesystem::path> LedgerFile::snapshotPath() const {
  auto target = finalTarget(path_);
  if (!target.ok()) return target.error();
  return snapshotFileOf(*target);
}

namespace {

// `content` written to a file descriptor.
std::function<Status(int)> toFile(const std::function<Status(const TextOutput&)>& content) {
  return [&content](int fd) { return content([fd](std::string_view piece) { return writeAll(fd, piece); }); };
}

}  // namespace

Status LedgerFile::writeSnapshot(const std::function<Status(const TextOutput&)>& content) const {
  auto target = finalTarget(path_);
  if (!target.ok()) return target.error();
  // The snapshot is derived: whatever another user put at its name, a link
  // above all, is replaced, never written through.
  return replaceOwnFileAtomically(snapshotFileOf(*target), toFile(content), tempPrefix(*target), false);
}

Expected<std::optional<FileLock>> LedgerFile::lock(const std::function<void()>& waiting, bool createFolder) {
  auto target = finalTarget(path_);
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
  auto target = finalTarget(path_);
  if (!target.ok()) return target.error();
  auto file = versionOf(*target);
  if (!file.ok()) return file.error();
  auto journal = versionOf(journalFileOf(*target), false);
  if (!journal.ok()) return journal.error();
  return LedgerVersion{*file, *journal};
}

Expected<std::optional<Ledger>> LedgerFile::read(LedgerText* text, LedgerVersion* version, bool* wholeWriteDue,
                                                 std::optional<uint64_t>* journalCut) const {
  if (wholeWriteDue) *wholeWriteDue = false;
  if (journalCut) journalCut->reset();
  auto target = finalTarget(path_);
  if (!target.ok()) return target.error();
  const std::filesystem::path journalPath = journalFileOf(*target);
  FileVersion read;
  FileDescriptor opened(-1);
  auto bytes = readRegularFile(*target, &read, text ? &opened : nullptr);
  if (!bytes.ok()) {
    if (bytes.error().code == ErrorCode::kNoSuchFile) {
      // A journal without its ledger file continues nothing.
      auto journal = versionOf(journalPath, false);
      if (version) *version = LedgerVersion{std::nullopt, journal.ok() ? *journal : std::nullopt};
      if (wholeWriteDue) *wholeWriteDue = journal.ok() && journal->has_value();
      return std::optional<Ledger>();
    }
    return bytes.error();
  }
  // Earlier versions wrote the bytes of a log path that is not UTF-8 as they
  // were, which no JSON reader takes. Such bytes stand only inside strings
  // there; escaped, they read as this version writes them, so the path is
  // still found and its file not imported twice.
  // The spans of such a text would not be those of the file: none are kept.
  const bool asWritten = simdjson::validate_utf8(bytes->data(), bytes->size());
  if (!asWritten) *bytes = text::escapeIllFormed(*bytes);
  SourceSpans spans;
  ChecksumCheck checked = ChecksumCheck::absent;
  auto ledger = decodeLedger(*bytes, text && asWritten ? &spans : nullptr, &checked);
  if (!ledger.ok()) {
    if (checked == ChecksumCheck::differs) {
      return Error::decoding("The ledger " + path_.string() +
                             " is damaged: its content does not match its checksum. It was left as it is.");
    }
    return Error::decoding("The ledger " + path_.string() + " is not readable: " + ledger.error().message);
  }
  if (ledger->schemaVersion != kLedgerSchemaVersion) {
    return Error{ErrorCode::kUnsupportedSchema,
                 "The ledger " + path_.string() + " has schema version " + std::to_string(ledger->schemaVersion) +
                     ", which this version cannot read.",
                 0};
  }
  if (text) *text = LedgerText(std::move(opened), std::move(spans));
  // A ledger written before checksums gets one at the next save.
  if (wholeWriteDue && checked != ChecksumCheck::matches) *wholeWriteDue = true;
  // The ledger holds prompts: a file that others may read (made by hand or
  // by a copy) is written again, private, instead of being journaled.
  struct stat st;
  if (wholeWriteDue && ::stat(target->c_str(), &st) == 0 && (st.st_mode & 077) != 0) *wholeWriteDue = true;

  // The journal is this program's own: a link at its name is not followed,
  // and whatever else stands there (another user's file too, which could
  // add receipts of its own) is no journal; saves refuse it, see
  // checkOwnFile. Its version is that of the thing itself, so that its
  // removal shows as a change.
  FileVersion journalRead;
  std::optional<FileVersion> journalVersion;
  auto journal = readRegularFile(journalPath, &journalRead, nullptr, true);
  if (journal.ok()) {
    journalVersion = journalRead;
    JournalReplay replay = replayJournal(*journal, read, *ledger);
    if (text) {
      for (const std::string& path : replay.changed) text->forget(path);
    }
    // After damage the next append cuts the journal back to what was
    // applied (nothing, for a journal of another ledger file), so a torn
    // line costs no whole write, which a nearly full disk may not allow.
    if (journalCut && replay.state != JournalReplay::State::applied) *journalCut = replay.goodBytes;
    if (wholeWriteDue && replay.unchecked) *wholeWriteDue = true;
  } else if (journal.error().code != ErrorCode::kNoSuchFile) {
    const int err = journal.error().posixErrno;
    if (err != ELOOP && err != EINVAL && err != EPERM) {
      return Error{journal.error().code, "The ledger journal " + journalPath.string() + " is not readable: " +
                                             journal.error().message, journal.error().posixErrno};
    }
    auto inTheWay = versionOf(journalPath, false);
    if (inTheWay.ok()) journalVersion = *inTheWay;
  }
  if (version) *version = LedgerVersion{read, journalVersion};
  return std::optional<Ledger>(std::move(ledger).value());
}

Status LedgerFile::write(const std::function<Status(const TextOutput&)>& content, LedgerVersion* version,
                         FileDescriptor* written) const {
  auto target = finalTarget(path_);
  if (!target.ok()) return target.error();
  const std::filesystem::path journal = journalFileOf(*target);
  // The write ends the journal by removing it: what stands there instead is
  // left for the user to look at (a link planted there may be meant to make
  // this program remove or write something of theirs).
  Status ours = checkOwnFile(journal, "The ledger journal");
  if (!ours.ok()) return ours;
  Status replaced = replaceFileAtomically(*target, toFile(content), tempPrefix(*target), true, written);
  if (!replaced.ok()) return replaced;
  // The new ledger file holds what the journal held. Should the journal
  // stay (a kill right here), it names the file it continued and is ignored.
  const bool journalGone = ::unlink(journal.c_str()) == 0 || errno == ENOENT;
  auto now = versionOf(*target);
  if (!now.ok()) return now.error();
  std::optional<FileVersion> left;
  if (!journalGone) {
    auto stays = versionOf(journal, false);
    if (stays.ok()) left = *stays;
  }
  if (version) *version = LedgerVersion{*now, left};
  return okStatus();
}

Status LedgerFile::appendToJournal(std::string_view entries, LedgerVersion* version,
                                   std::optional<uint64_t> cutTo) const {
  auto target = finalTarget(path_);
  if (!target.ok()) return target.error();
  if (!version->file) return Error::posix(ENOENT, "cannot journal a ledger that has no file yet");
  const std::filesystem::path path = journalFileOf(*target);
  Status ours = checkOwnFile(path, "The ledger journal");
  if (!ours.ok()) return ours;
  const bool starting = !version->journal || cutTo == uint64_t{0};
  std::string content;
  if (starting) content = journalHeader(*version->file);
  content.append(entries);
  Status appended = appendDurably(path, content, starting, cutTo);
  if (!appended.ok()) return appended;
  auto now = versionOf(path, false);
  if (!now.ok()) return now.error();
  version->journal = *now;
  return okStatus();
}

}  // namespace tq
