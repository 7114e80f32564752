#include "core/receipts/receipt_store.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <unordered_map>

#include <simdjson.h>

#include "core/logs/codex_transcript.h"
#include "core/pricing/version_order.h"
#include "core/receipts/ledger_journal.h"
#include "core/receipts/log_files.h"
#include "core/receipts/reconciler.h"
#include "core/support/file_io.h"
#include "core/support/program_search.h"
#include "core/support/text.h"

namespace tq {

namespace {

// The journal is folded into a whole write of the ledger file once it would
// pass a quarter of the ledger file's size (and at least 8 MiB): a save then
// writes at most about five times what changed, and a load reads at most a
// quarter more than the ledger file.
uint64_t journalLimit(uint64_t ledgerBytes) { return std::max<uint64_t>(ledgerBytes / 4, 8u << 20); }

bool receiptOrder(const Receipt& a, const Receipt& b) {
  if (a.date != b.date) return a.date > b.date;
  return text::less(a.id, b.id);
}

}  // namespace

std::filesystem::path ReceiptStore::standardPath() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    base = homeFolder() / ".local" / "share";
  }
  return base / "Tallyquill" / "receipts.json";
}

Expected<std::unique_ptr<ReceiptStore>> ReceiptStore::open(std::filesystem::path path, LogLocations locations) {
  Status usable = LedgerFile::checkPath(path);
  if (!usable.ok()) return usable.error();
  auto pricing = Pricing::load();
  if (!pricing.ok()) return pricing.error();
  std::optional<std::filesystem::path> zstd;
  if (auto found = findProgram("zstd", programFolders({"/usr/bin", "/usr/local/bin"}))) zstd = *found;
  return std::make_unique<ReceiptStore>(std::move(path), std::move(locations), std::move(pricing).value(),
                                        std::move(zstd));
}

ReceiptStore::ReceiptStore(std::filesystem::path path, LogLocations locations, Pricing pricing,
                           std::optional<std::filesystem::path> zstd)
    : path_(std::move(path)),
      file_(path_),
      pricing_(std::move(pricing)),
      import_(std::move(locations), std::move(zstd)) {}

ReceiptStore::~ReceiptStore() = default;

Expected<std::optional<Ledger>> ReceiptStore::readLedgerFile(const std::filesystem::path& path, LedgerText* text) {
  return LedgerFile(path).read(text, nullptr);
}

Status ReceiptStore::load(bool mayUseSnapshot) {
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
        ++ledgerGeneration_;
        return okStatus();
      }
    }
  }
  return readLocked();
}

const Ledger& ReceiptStore::ledger() {
  if (ledgerTaken_) {
    ledgerTaken_ = false;
    reconciled_ = false;
    if (load(false).ok()) cleanStoredPrompts();
  }
  if (!loaded_ && snapshot_ && load(false).ok()) cleanStoredPrompts();
  return ledger_;
}

bool ReceiptStore::writeSnapshotIfStale(const ReceiptSnapshot::Body* body) {
  std::optional<std::string> key = ReceiptSnapshot::key(seen_, pricing_);
  if (!seen_.file || !key || key == snapshotOnDisk_) return false;
  auto lock = file_.lock(lockWaiting_, false);
  if (!lock.ok() || !*lock) return false;
  // When another process saved meanwhile, this ledger is no longer the one
  // on disk and its snapshot would never be used.
  auto onDisk = file_.version();
  if (!onDisk.ok() || *onDisk != seen_) return false;
  // A snapshot is derived data: failing to write one costs only speed.
  auto content = [&](const TextOutput& out) { return ReceiptSnapshot::write(*key, ledger_, *collected_, out, body); };
  if (!file_.writeSnapshot(content).ok()) return false;
  snapshotOnDisk_ = key;
  return true;
}

Status ReceiptStore::readLocked() {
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
  loaded_ = true;
  ++ledgerGeneration_;
  malformedLines_.reset();
  snapshot_.reset();
  snapshotReceipts_.reset();
  return okStatus();
}

void ReceiptStore::cleanStoredPrompts() {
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

std::map<std::string, std::string, std::less<>> ReceiptStore::savedRateVersions() const {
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

void ReceiptStore::stampRateVersions(Changes& changes) const {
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

void ReceiptStore::keepNewerReadings(Changes& changes) const {
  for (auto it = changes.begin(); it != changes.end();) {
    auto saved = ledger_.sources.find(it->first);
    const bool savedIsNewer =
        saved != ledger_.sources.end() &&
        saved->second.collectorVersion.value_or(ledger_.collectorVersion) == kCollectorVersion &&
        savedIsAtLeastAsNew(saved->second.stamp, it->second.stamp);
    it = savedIsNewer ? changes.erase(it) : std::next(it);
  }
}

Status ReceiptStore::save(Changes& changes, bool& reloaded, const Meanwhile& meanwhile) {
  auto lock = file_.lock(lockWaiting_, true);
  if (!lock.ok()) return lock.error();
  auto onDisk = file_.version();
  if (!onDisk.ok()) return onDisk.error();
  if (*onDisk != seen_) {
    // Another process saved since this store read or wrote the file: its
    // sources stay, this store's new readings go on top of them, unless the
    // other process read the same log in a later state.
    Status read = readLocked();
    if (!read.ok()) return read;
    reloaded = true;
    cleanStoredPrompts();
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

std::shared_ptr<const std::vector<Receipt>> ReceiptStore::receiptsOf(const std::array<bool, 2>& providers,
                                                                    const BillingPreferences& billing,
                                                                    Changes& changes,
                                                                    const std::function<bool()>* mayTake) {
  std::array<bool, 2> took{false, false};
  auto run = [&](Provider provider) {
    std::vector<std::pair<const std::string*, Source*>> sources;
    size_t draftCount = 0;
    auto take = [&](const std::string& path, Source& source) {
      if (source.provider != provider) return;
      sources.emplace_back(&path, &source);
      draftCount += source.drafts.size();
    };
    for (auto& [path, source] : ledger_.sources) {
      if (!changes.count(path)) take(path, source);
    }
    for (auto& [path, source] : changes) take(path, source);
    std::sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) {
      if (a.second->stamp.modified != b.second->stamp.modified) {
        return a.second->stamp.modified < b.second->stamp.modified;
      }
      return text::less(*a.first, *b.first);
    });
    // Each source's drafts are kept in id order (see load and readAndParse).
    std::vector<Draft*> drafts;
    drafts.reserve(draftCount);
    for (const auto& entry : sources) {
      for (Draft& d : entry.second->drafts) drafts.push_back(&d);
    }
    std::vector<Receipt> receipts;
    if (mayTake) {
      bool& tookHere = took[providerIndex(provider)];
      receipts = reconciler::receiptsTaking(drafts, provider, billing, pricing_, [&] {
        return tookHere = (*mayTake)();
      });
    } else {
      receipts = reconciler::receipts(std::vector<const Draft*>(drafts.begin(), drafts.end()), provider, billing,
                                      pricing_);
    }
    std::sort(receipts.begin(), receipts.end(), receiptOrder);
    return receipts;
  };
  // The provider with more drafts is reconciled on this thread, the other
  // one beside it. glibc gives each thread an arena of its own, and the
  // larger list of receipts then takes memory that this thread's reading
  // let go of, instead of fresh pages.
  std::array<size_t, 2> drafts{};
  auto count = [&](const Source& source) { drafts[providerIndex(source.provider)] += source.drafts.size(); };
  for (const auto& [path, source] : ledger_.sources) {
    if (!changes.count(path)) count(source);
  }
  for (const auto& [path, source] : changes) count(source);
  const size_t here = drafts[0] >= drafts[1] ? 0 : 1;
  const size_t beside = 1 - here;
  std::array<std::vector<Receipt>, 2> byProvider;
  std::future<std::vector<Receipt>> other;
  if (providers[beside]) other = std::async(std::launch::async, run, kAllProviders[beside]);
  if (providers[here]) byProvider[here] = run(kAllProviders[here]);
  if (providers[beside]) byProvider[beside] = other.get();
  // The provider left as it was keeps its receipts: copied from the list,
  // which is the only one kept (the app may still hold the old list).
  for (size_t p = 0; p < 2; ++p) {
    if (providers[p]) continue;
    for (const Receipt& r : *collected_) {
      if (r.provider == kAllProviders[p]) byProvider[p].push_back(r);
    }
  }

  // The larger list takes the other one in: the receipts are moved once,
  // and never held twice.
  std::vector<Receipt>& larger = byProvider[0].size() >= byProvider[1].size() ? byProvider[0] : byProvider[1];
  std::vector<Receipt>& smaller = &larger == &byProvider[0] ? byProvider[1] : byProvider[0];
  auto all = std::make_shared<std::vector<Receipt>>(std::move(larger));
  const size_t middle = all->size();
  all->reserve(middle + smaller.size());
  std::move(smaller.begin(), smaller.end(), std::back_inserter(*all));
  std::vector<Receipt>().swap(smaller);
  std::inplace_merge(all->begin(), all->begin() + static_cast<std::ptrdiff_t>(middle), all->end(), receiptOrder);
  // What is left of the ledger in memory is no longer it; the receipts and
  // the sources' stamps and counts stand.
  if (took[0] || took[1]) ledgerTaken_ = true;
  return all;
}

Expected<ImportReport> ReceiptStore::refresh(const BillingPreferences& billing, std::optional<uint64_t> byteBudget,
                                             const std::function<void(const ImportProgress&)>& progress,
                                             const std::optional<ReceiptWindow>& window) {
  const bool emptyBilling = billing == BillingPreferences{};
  Status current = loadUnlessCurrent(emptyBilling);
  if (!current.ok()) return current.error();

  ImportReport report;
  const auto alreadyRead = [this](const LogFile& file) { return this->alreadyRead(file); };
  std::vector<LogFile> candidates =
      import_.changedLogs(true, ledgerGeneration_, alreadyRead, byteBudget.has_value(), report);
  if (!loaded_) {
    if (candidates.empty() && emptyBilling && answerFromSnapshot(window, report)) return report;
    // From here on the ledger itself is needed. The snapshot judged each
    // file as its ledger would, so the candidates stand, unless another
    // process saved in between: only then is the tree listed again.
    const LedgerVersion judged = seen_;
    Status loadedNow = load(false);
    if (!loadedNow.ok()) return loadedNow.error();
    cleanStoredPrompts();
    if (seen_ != judged) {
      report = ImportReport{};
      candidates = import_.changedLogs(false, ledgerGeneration_, alreadyRead, byteBudget.has_value(), report);
    }
  }

  const bool foundChanges = !candidates.empty();
  const auto heldBefore = [this](std::string_view file) { return ledger_.sources.count(file) != 0; };
  LogReading reading = import_.read(std::move(candidates), byteBudget, progress, heldBefore, report);
  // Rate versions come from the ledger as loaded or last saved, which
  // reading did not change: stamping all files at once gives each sample
  // what stamping file by file would.
  stampRateVersions(reading.changes);
  // The receipts of the ledger with these changes are made while the save
  // writes them, when the save gets that far without reading the ledger
  // again; they count only once it succeeded.
  // So is the receipts' part of the snapshot, when one is due after it.
  const std::array<bool, 2> toReconcile = providersToReconcile(reading.changedProviders, billing);
  const bool snapshotDue = snapshotPolicy_.due(emptyBilling, foundChanges);
  std::shared_ptr<const std::vector<Receipt>> madeMeanwhile;
  std::shared_ptr<const ReceiptSnapshot::Body> snapshotBody;
  Meanwhile meanwhile;
  if (toReconcile[0] || toReconcile[1]) {
    meanwhile = [&](const std::function<bool()>& written) {
      madeMeanwhile = receiptsOf(toReconcile, billing, reading.changes, receiptsOnly_ ? &written : nullptr);
      if (snapshotDue) snapshotBody = ReceiptSnapshot::encodeBody(*madeMeanwhile);
    };
  }
  Status committed = commitChanges(reading.changes, meanwhile);
  if (!committed.ok()) {
    // A store that cannot save still answers from what it has and what it
    // read; the logs are read again next time, until a save succeeds.
    if (!madeMeanwhile) {
      madeMeanwhile = receiptsOf(providersToReconcile(reading.changedProviders, billing), billing, reading.changes);
    }
    fillReport(window, report, madeMeanwhile, &reading.changes);
    report.notSaved = committed.error().message;
    return report;
  }
  if (madeMeanwhile) {
    collected_ = std::move(madeMeanwhile);
    billingPreferences_ = billing;
    reconciled_ = true;
  } else {
    reconcileChanged(reading.changedProviders, billing);
  }

  if (snapshotDue && !unsaved_ && writeSnapshotIfStale(snapshotBody.get())) snapshotPolicy_.written();
  snapshotPolicy_.refreshed();

  fillReport(window, report, collected_);
  return report;
}

Status ReceiptStore::loadUnlessCurrent(bool mayUseSnapshot) {
  if (ledgerTaken_) {
    loaded_ = false;
    reconciled_ = false;
    ledgerTaken_ = false;
  }
  if (loaded_ || snapshot_) {
    auto onDisk = file_.version();
    if (!onDisk.ok()) return onDisk.error();
    if (*onDisk != seen_) {
      reconciled_ = false;
      loaded_ = false;
      snapshot_.reset();
      snapshotReceipts_.reset();
    }
  }
  if (!loaded_ && !snapshot_) {
    Status loadedNow = load(mayUseSnapshot);
    if (!loadedNow.ok()) return loadedNow;
    if (loaded_) cleanStoredPrompts();
  }
  return okStatus();
}

bool ReceiptStore::alreadyRead(const LogFile& file) const {
  if (!loaded_) {
    std::optional<ReceiptSnapshot::Source> known = snapshot_->source(file.logicalFile);
    return known && known->current && known->stamp == file.stamp;
  }
  auto existing = ledger_.sources.find(file.logicalFile);
  return existing != ledger_.sources.end() && existing->second.stamp == file.stamp &&
         existing->second.collectorVersion.value_or(ledger_.collectorVersion) == kCollectorVersion;
}

bool ReceiptStore::answerFromSnapshot(const std::optional<ReceiptWindow>& window, ImportReport& report) {
  if (!window && !snapshotReceipts_) {
    if (auto all = snapshot_->receipts(std::nullopt)) {
      snapshotReceipts_ = std::make_shared<const std::vector<Receipt>>(std::move(*all));
    }
  }
  std::optional<std::vector<Receipt>> some;
  if (window) some = snapshot_->receipts(window);
  if (!snapshotReceipts_ && !some) return false;  // a damaged snapshot
  report.receipts = some ? std::make_shared<const std::vector<Receipt>>(std::move(*some)) : snapshotReceipts_;
  report.malformedLines = snapshot_->malformedLines();
  snapshotPolicy_.refreshed();
  return true;
}

Status ReceiptStore::commitChanges(Changes& changes, const Meanwhile& meanwhile) {
  if (changes.empty() && !unsaved_) return okStatus();
  bool reloaded = false;
  Status saved = save(changes, reloaded, meanwhile);
  if (reloaded) reconciled_ = false;  // the ledger in memory is the one on disk now
  if (!saved.ok()) return saved;
  for (auto& [path, source] : changes) ledger_.sources.insert_or_assign(path, std::move(source));
  if (!changes.empty()) malformedLines_.reset();
  unsaved_ = false;
  return okStatus();
}

std::array<bool, 2> ReceiptStore::providersToReconcile(const std::array<bool, 2>& changedProviders,
                                                       const BillingPreferences& billing) const {
  const bool billingChanged = !(billing == billingPreferences_);
  std::array<bool, 2> toReconcile{};
  // Until one reconciliation has covered both providers (a refresh can fail
  // at its save after the load), every provider is reconciled.
  for (size_t p = 0; p < 2; ++p) toReconcile[p] = !reconciled_ || billingChanged || changedProviders[p];
  return toReconcile;
}

void ReceiptStore::reconcileChanged(const std::array<bool, 2>& changedProviders, const BillingPreferences& billing) {
  const std::array<bool, 2> toReconcile = providersToReconcile(changedProviders, billing);
  if (toReconcile[0] || toReconcile[1]) {
    Changes none;
    const std::function<bool()> always = [] { return true; };
    collected_ = receiptsOf(toReconcile, billing, none, receiptsOnly_ ? &always : nullptr);
    billingPreferences_ = billing;
  }
  reconciled_ = true;
}

void ReceiptStore::fillReport(const std::optional<ReceiptWindow>& window, ImportReport& report,
                              const std::shared_ptr<const std::vector<Receipt>>& receipts,
                              const Changes* changes) const {
  if (window) {
    auto some = std::make_shared<std::vector<Receipt>>();
    for (const Receipt& r : *receipts) {
      if (window->contains(r.date)) some->push_back(r);
    }
    report.receipts = std::move(some);
  } else {
    report.receipts = receipts;
  }
  // Summed once per state of the ledger: a quiet refresh does not walk it.
  if (!malformedLines_) {
    malformedLines_ = 0;
    for (const auto& [path, source] : ledger_.sources) *malformedLines_ += source.malformed;
  }
  report.malformedLines += *malformedLines_;
  // Readings that could not be saved stand in for the sources they replace.
  if (changes) {
    for (const auto& [path, source] : *changes) {
      const auto saved = ledger_.sources.find(path);
      if (saved != ledger_.sources.end()) report.malformedLines -= saved->second.malformed;
      report.malformedLines += source.malformed;
    }
  }
}

}  // namespace tq
