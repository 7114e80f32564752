#include "core/receipts/ledger_cache.h"

#include <algorithm>
#include <future>
#include <unordered_map>

#include "core/logs/codex_transcript.h"
#include "core/pricing/version_order.h"
#include "core/receipts/ledger_journal.h"
#include "core/support/text.h"

namespace tq {

namespace {

// The journal is folded into a whole write of the ledger file once it would
// pass a quarter of the ledger file's size (and at least 8 MiB): a save then
// writes at most about five times what changed, and a load reads at most a
// quarter more than the ledger file.
uint64_t journalLimit(uint64_t ledgerBytes) { return std::max<uint64_t>(ledgerBytes / 4, 8u << 20); }

}  // namespace

LedgerCache::LedgerCache(std::filesystem::path path, const Pricing& pricing)
    : path_(std::move(path)), file_(path_), pricing_(pricing) {}

Status LedgerCache::reloadIfChanged(bool mayUseSnapshot) {
  if (state_ == State::takenApart) drop();
  if (state_ != State::notLoaded) {
    auto onDisk = file_.version();
    if (!onDisk.ok()) return onDisk.error();
    if (*onDisk != seen_) drop();
  }
  if (state_ == State::notLoaded) return load(mayUseSnapshot);
  return okStatus();
}

Status LedgerCache::load() {
  if (state_ == State::takenApart) drop();
  return load(false);
}

void LedgerCache::drop() {
  // The ledger in memory stays until a load replaces it: reading the file
  // again costs no more memory than before.
  state_ = State::notLoaded;
  snapshot_.reset();
  snapshotReceipts_.reset();
  ++generation_;
}

bool LedgerCache::alreadyRead(const LogFile& file) const {
  if (state_ == State::fromSnapshot) {
    std::optional<ReceiptSnapshot::Source> known = snapshot_->source(file.logicalFile);
    return known && known->current && known->stamp == file.stamp;
  }
  auto existing = ledger_.sources.find(file.logicalFile);
  return existing != ledger_.sources.end() && existing->second.stamp == file.stamp &&
         existing->second.collectorVersion.value_or(ledger_.collectorVersion) == kCollectorVersion;
}

Status LedgerCache::load(bool mayUseSnapshot) {
  Status usable = LedgerFile::checkPath(path_);
  if (!usable.ok()) return usable;
  auto lock = file_.lock(lockWaiting_, false);
  if (!lock.ok()) {
    // A ledger in a folder this user may not write to, or whose lock file
    // is in the way (a link, a folder), can still be read: every write is
    // a rename or an append, so an unlocked read sees whole files. Saving
    // will fail and say why.
    const int err = lock.error().posixErrno;
    if (err != EACCES && err != EPERM && err != EROFS && err != ELOOP && err != EISDIR && err != EINVAL) {
      return lock.error();
    }
  }
  if (mayUseSnapshot) {
    auto version = file_.version();
    auto path = file_.snapshotPath();
    if (version.ok() && version->file && path.ok()) {
      std::optional<std::string> key = ReceiptSnapshot::key(*version, pricing_);
      std::optional<ReceiptSnapshot> snapshot;
      if (key) snapshot = ReceiptSnapshot::open(*path, *key);
      if (snapshot) {
        snapshotReceipts_.reset();
        snapshot_ = std::move(snapshot);
        snapshotOnDisk_ = key;
        seen_ = *version;
        state_ = State::fromSnapshot;
        ++generation_;
        return okStatus();
      }
    }
  }
  return readLocked();
}

Status LedgerCache::readLocked() {
  LedgerText text;
  LedgerVersion version;
  bool sorted = false;
  auto read = file_.read(&text, &version, &wholeWriteDue_, &journalCut_);
  if (!read.ok()) return read.error();
  if (*read) {
    ledger_ = std::move(**read);
    ledgerText_ = std::move(text);
    // Older versions stored drafts in parse order; the reconciler wants id
    // order, and so does the journal: the next save writes them sorted.
    for (auto& [path, source] : ledger_.sources) {
      if (!inIDOrder(source.drafts)) {
        sortByID(source.drafts);
        ledgerText_.forget(path);
        sorted = true;
      }
    }
  } else {
    ledger_ = Ledger{};
    ledgerText_ = LedgerText{};
  }
  seen_ = version;
  unsaved_ = sorted;
  state_ = State::loaded;
  ++generation_;
  malformedLines_.reset();
  snapshot_.reset();
  snapshotReceipts_.reset();
  cleanStoredPrompts();
  return okStatus();
}

void LedgerCache::cleanStoredPrompts() {
  for (auto& [path, source] : ledger_.sources) {
    if (source.provider != Provider::codex) continue;
    for (Draft& draft : source.drafts) {
      if (!draft.prompt) continue;
      // Only the header rules change a stored prompt. Trimming alone must not:
      // a prompt cut at 160 characters may end in a space, and re-trimming it
      // here would make a reloaded ledger disagree with the import that wrote it.
      std::optional<std::string_view> text = CodexTranscript::promptText(*draft.prompt);
      if (text && *text == text::trimWhitespace(*draft.prompt)) continue;
      std::optional<std::string> cleaned;
      if (text) cleaned = std::string(*text);
      draft.prompt = std::move(cleaned);
      ledgerText_.forget(path);
      unsaved_ = true;
    }
  }
}

std::map<std::string, std::string, std::less<>> LedgerCache::savedRateVersions() const {
  std::map<std::string, std::string, std::less<>> versions;
  for (const auto& [path, source] : ledger_.sources) {
    for (const Draft& draft : source.drafts) {
      for (const Sample& sample : draft.samples) {
        if (!sample.rateVersion) continue;
        auto [it, inserted] = versions.try_emplace(std::string(sample.id), *sample.rateVersion);
        if (!inserted && versionLess(*sample.rateVersion, it->second)) it->second = *sample.rateVersion;
      }
    }
  }
  return versions;
}

void LedgerCache::stampRateVersions(SourceChanges& changes) const {
  // A quiet refresh of the tray changes nothing: the ledger's samples are not walked for it.
  if (changes.empty()) return;
  // Only the identifiers of the new samples are looked up: the same answers
  // as savedRateVersions() gives them, without building the whole map.
  std::unordered_map<std::string_view, const SharedText*> saved;
  if (!ledger_.sources.empty()) {
    size_t count = 0;
    for (const auto& [path, source] : changes) {
      for (const Draft& draft : source.drafts) count += draft.samples.size();
    }
    saved.reserve(count);
    for (const auto& [path, source] : changes) {
      for (const Draft& draft : source.drafts) {
        for (const Sample& sample : draft.samples) saved.emplace(sample.id, nullptr);
      }
    }
  }
  for (const auto& [path, source] : ledger_.sources) {
    for (const Draft& draft : source.drafts) {
      for (const Sample& sample : draft.samples) {
        if (!sample.rateVersion) continue;
        auto it = saved.find(sample.id);
        if (it == saved.end()) continue;
        if (!it->second || versionLess(*sample.rateVersion, **it->second)) it->second = &sample.rateVersion;
      }
    }
  }
  const SharedText current(pricing_.currentVersion());
  for (auto& [path, source] : changes) {
    for (Draft& draft : source.drafts) {
      for (Sample& sample : draft.samples) {
        auto it = saved.find(sample.id);  // none at all in a first import
        const SharedText* version = it != saved.end() ? it->second : nullptr;
        sample.rateVersion = version ? *version : current;
      }
    }
  }
}

namespace {

// Whether `saved` is a reading of its log no older than `ours`. The logs
// only grow: of two readings of one file (one inode), the larger is the
// later, whatever times the file carries. Its modification time can lie (a
// time in the future, a clock set back since), so it decides only between
// readings of different files at one path, or of one size, as before.
bool savedIsAtLeastAsNew(const FileStamp& saved, const FileStamp& ours) {
  if (saved.inode == ours.inode && saved.bytes != ours.bytes) return saved.bytes > ours.bytes;
  return saved.modified > ours.modified || (saved.modified == ours.modified && saved.bytes >= ours.bytes);
}

}  // namespace

void LedgerCache::keepNewerReadings(SourceChanges& changes) const {
  for (auto it = changes.begin(); it != changes.end();) {
    auto saved = ledger_.sources.find(it->first);
    const bool savedIsNewer =
        saved != ledger_.sources.end() &&
        saved->second.collectorVersion.value_or(ledger_.collectorVersion) == kCollectorVersion &&
        savedIsAtLeastAsNew(saved->second.stamp, it->second.stamp);
    it = savedIsNewer ? changes.erase(it) : std::next(it);
  }
}

Status LedgerCache::write(SourceChanges& changes, bool& reloaded, const Meanwhile& meanwhile) {
  auto lock = file_.lock(lockWaiting_, true);
  if (!lock.ok()) return lock.error();
  auto onDisk = file_.version();
  if (!onDisk.ok()) return onDisk.error();
  if (*onDisk != seen_) {
    // Another process saved since this cache read or wrote the file: its
    // sources stay, this process's new readings go on top of them, unless the
    // other process read the same log in a later state.
    Status read = readLocked();
    if (!read.ok()) return read;
    reloaded = true;
    stampRateVersions(changes);
    keepNewerReadings(changes);
    if (changes.empty() && !unsaved_) return okStatus();
  }
  // While the journal stays small beside the ledger file, the changed
  // sources go to the journal, which costs what changed. Otherwise, or when
  // the ledger in memory holds changes of its own or the journal on disk
  // could not be applied in full, the ledger file is written whole, which
  // ends the journal.
  if (seen_.file && !unsaved_ && !wholeWriteDue_) {
    const uint64_t journaled = journalCut_ ? *journalCut_ : seen_.journal ? seen_.journal->bytes : 0;
    const uint64_t limit = journalLimit(seen_.file->bytes);
    std::string entries;
    for (const auto& [path, source] : changes) {
      if (journaled + entries.size() > limit) break;  // a whole write it is: stop encoding
      auto before = ledger_.sources.find(path);
      appendJournalEntry(entries, path, before != ledger_.sources.end() ? &before->second : nullptr, source);
    }
    if (journaled + entries.size() <= limit) {
      Status appended = file_.appendToJournal(entries, &seen_, journalCut_);
      if (appended.ok()) {
        journalCut_.reset();
        for (const auto& [path, source] : changes) ledgerText_.forget(path);
      }
      return appended;
    }
  }
  // The ledger as it will be once `changes` are applied; the sources that
  // stay as they are keep their text from the last load or save.
  SourceSpans spans;
  FileDescriptor written(-1);
  auto content = [&](const TextOutput& out) -> Status {
    auto wrote = ledgerText_.write(ledger_, changes, out);
    if (!wrote.ok()) return wrote.error();
    spans = std::move(wrote).value();
    return okStatus();
  };
  // Nothing changes the ledger in memory or `changes` from here to the
  // return: the write runs on a thread of its own while `meanwhile` reads
  // them on this one, where what it builds can reuse the memory this
  // thread's reading let go of (the write itself needs little).
  std::shared_future<Status> writing;
  if (meanwhile && !reloaded) {
    writing = std::async(std::launch::async, [&] { return file_.write(content, &seen_, &written); }).share();
    // Each caller waits through a copy of its own: the copies, not one
    // shared object, make waiting from several threads safe.
    meanwhile([&writing] {
      const std::shared_future<Status> mine = writing;
      return mine.get().ok();
    });
  }
  Status replaced = writing.valid() ? writing.get() : file_.write(content, &seen_, &written);
  // After a failure the last file is not trusted again: the next whole
  // write encodes every source.
  ledgerText_ = replaced.ok() ? LedgerText(std::move(written), std::move(spans)) : LedgerText{};
  if (replaced.ok()) {
    wholeWriteDue_ = false;
    journalCut_.reset();
  }
  return replaced;
}

Status LedgerCache::save(SourceChanges& changes, const Meanwhile& meanwhile) {
  if (changes.empty() && !unsaved_) return okStatus();
  bool reloaded = false;
  Status saved = write(changes, reloaded, meanwhile);
  if (!saved.ok()) return saved;
  for (auto& [path, source] : changes) ledger_.sources.insert_or_assign(path, std::move(source));
  if (!changes.empty()) malformedLines_.reset();
  unsaved_ = false;
  return okStatus();
}

bool LedgerCache::writeSnapshotIfStale(const std::vector<Receipt>& receipts, const ReceiptSnapshot::Body* body) {
  std::optional<std::string> key = ReceiptSnapshot::key(seen_, pricing_);
  if (!seen_.file || !key || key == snapshotOnDisk_) return false;
  auto lock = file_.lock(lockWaiting_, false);
  if (!lock.ok() || !*lock) return false;
  // When another process saved meanwhile, this ledger is no longer the one
  // on disk and its snapshot would never be used.
  auto onDisk = file_.version();
  if (!onDisk.ok() || *onDisk != seen_) return false;
  // A snapshot is derived data: failing to write one costs only speed.
  auto content = [&](const TextOutput& out) { return ReceiptSnapshot::write(*key, ledger_, receipts, out, body); };
  if (!file_.writeSnapshot(content).ok()) return false;
  snapshotOnDisk_ = key;
  return true;
}

std::shared_ptr<const std::vector<Receipt>> LedgerCache::snapshotReceipts(const std::optional<ReceiptWindow>& window) {
  if (!window && !snapshotReceipts_) {
    if (auto all = snapshot_->receipts(std::nullopt)) {
      snapshotReceipts_ = std::make_shared<const std::vector<Receipt>>(std::move(*all));
    }
  }
  std::optional<std::vector<Receipt>> some;
  if (window) some = snapshot_->receipts(window);
  if (some) return std::make_shared<const std::vector<Receipt>>(std::move(*some));
  return snapshotReceipts_;  // none for a damaged snapshot
}

int64_t LedgerCache::malformedLines(const SourceChanges* unsaved) const {
  if (!malformedLines_) {
    malformedLines_ = 0;
    for (const auto& [path, source] : ledger_.sources) *malformedLines_ += source.malformed;
  }
  int64_t lines = *malformedLines_;
  // Readings that could not be saved stand in for the sources they replace.
  if (unsaved) {
    for (const auto& [path, source] : *unsaved) {
      const auto saved = ledger_.sources.find(path);
      if (saved != ledger_.sources.end()) lines -= saved->second.malformed;
      lines += source.malformed;
    }
  }
  return lines;
}

}  // namespace tq
