#include "core/receipts/receipt_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/support/file_io.h"
#include "core/support/program_search.h"

namespace tq {

namespace {

// The name, size, file number and change time of every "*.json" entry of
// `folder`, in name order: it differs whenever a table there could read
// differently. Empty for a folder that is not there.
std::string folderState(const std::filesystem::path& folder) {
  std::vector<std::string> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (path.extension() != ".json") continue;
    struct stat st {};
    std::string entry = path.filename().string();
    if (::stat(path.c_str(), &st) == 0) {
      entry += '\0' + std::to_string(st.st_size) + '\0' + std::to_string(st.st_ino) + '\0' +
               std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + '\0' +
               std::to_string(st.st_ctim.tv_sec) + '.' + std::to_string(st.st_ctim.tv_nsec);
    }
    entries.push_back(std::move(entry));
  }
  if (ec && ec != std::errc::no_such_file_or_directory) entries.push_back("\1" + std::to_string(ec.value()));
  std::sort(entries.begin(), entries.end());
  std::string seen;
  for (const std::string& entry : entries) seen += entry + '\n';
  return seen;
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

Expected<std::unique_ptr<ReceiptStore>> ReceiptStore::open(std::filesystem::path path, LogLocations locations,
                                                           const std::optional<std::filesystem::path>& userTables) {
  Status usable = LedgerFile::checkPath(path);
  if (!usable.ok()) return usable.error();
  auto pricing = Pricing::load();
  if (!pricing.ok()) return pricing.error();
  std::optional<std::filesystem::path> zstd;
  if (auto found = findProgram("zstd", programFolders({"/usr/bin", "/usr/local/bin"}))) zstd = *found;
  auto store = std::make_unique<ReceiptStore>(std::move(path), std::move(locations), std::move(pricing).value(),
                                              std::move(zstd));
  if (userTables) store->followUserTables(*userTables);
  return store;
}

void ReceiptStore::followUserTables(std::filesystem::path folder) {
  shipped_ = pricing_;
  userFolder_ = std::move(folder);
  userFilesSeen_ = folderState(*userFolder_);
  pricing_.addUserTables(*userFolder_);
}

bool ReceiptStore::takeInUserTables() {
  if (!userFolder_) return false;
  std::string seen = folderState(*userFolder_);
  if (seen == userFilesSeen_) return false;
  userFilesSeen_ = std::move(seen);
  // In place: the ledger cache and the receipt set hold on to pricing_.
  Pricing pricing = shipped_;
  pricing.addUserTables(*userFolder_);
  pricing_ = std::move(pricing);
  receipts_.forget();
  return true;
}

ReceiptStore::ReceiptStore(std::filesystem::path path, LogLocations locations, Pricing pricing,
                           std::optional<std::filesystem::path> zstd)
    : pricing_(std::move(pricing)),
      cache_(std::move(path), pricing_),
      receipts_(pricing_),
      import_(std::move(locations), std::move(zstd)) {}

ReceiptStore::~ReceiptStore() = default;

Expected<std::optional<Ledger>> ReceiptStore::readLedgerFile(const std::filesystem::path& path, LedgerText* text) {
  return LedgerFile(path).read(text, nullptr);
}

const Ledger& ReceiptStore::ledger() {
  const LedgerCache::State state = cache_.state();
  if (state == LedgerCache::State::takenApart || state == LedgerCache::State::fromSnapshot) {
    static const Ledger none;
    if (!cache_.load().ok()) return none;
  }
  return cache_.ledger();
}

std::map<std::string, std::string, std::less<>> ReceiptStore::savedRateVersions() const {
  return cache_.savedRateVersions();
}

Expected<ImportReport> ReceiptStore::refresh(const BillingPreferences& billing, std::optional<uint64_t> byteBudget,
                                             const std::function<void(const ImportProgress&)>& progress,
                                             const std::optional<ReceiptWindow>& window) {
  auto report = refreshLedger(billing, byteBudget, progress, window);
  if (report.ok()) report->skippedPriceTables = pricing_.skippedTables();
  return report;
}

Expected<ImportReport> ReceiptStore::refreshLedger(const BillingPreferences& billing,
                                                   std::optional<uint64_t> byteBudget,
                                                   const std::function<void(const ImportProgress&)>& progress,
                                                   const std::optional<ReceiptWindow>& window) {
  const bool defaultBilling = billing == BillingPreferences{};
  Status current = cache_.reloadIfChanged(defaultBilling);
  if (!current.ok()) return current.error();
  // The snapshot's receipts were priced without the tables now read.
  const bool repriced = takeInUserTables();

  ImportReport report;
  std::vector<LogFile> changed = changedLogs(true, byteBudget.has_value(), report);
  if (cache_.state() == LedgerCache::State::fromSnapshot) {
    if (changed.empty() && defaultBilling && !repriced && answerFromSnapshot(window, report)) return report;
    Status ledgerNow = switchToLedger(byteBudget.has_value(), changed, report);
    if (!ledgerNow.ok()) return ledgerNow.error();
  }

  const bool foundChanges = !changed.empty();
  const auto heldBefore = [this](std::string_view file) { return cache_.ledger().sources.count(file) != 0; };
  LogReading reading = import_.read(std::move(changed), byteBudget, progress, heldBefore, report);
  // Rate versions come from the ledger as loaded or last saved, which
  // reading did not change: stamping all files at once gives each sample
  // what stamping file by file would.
  cache_.stampRateVersions(reading.changes);

  const bool snapshotDue = snapshotPolicy_.due(defaultBilling, foundChanges);
  std::shared_ptr<const ReceiptSnapshot::Body> snapshotBody;
  std::shared_ptr<const std::vector<Receipt>> unsaved;
  Status saved = saveAndReconcile(reading, billing, snapshotDue ? &snapshotBody : nullptr, unsaved);
  if (!saved.ok()) {
    // A store that cannot save still answers from what it has and what it
    // read; the logs are read again next time, until a save succeeds.
    fillReport(window, report, unsaved, &reading.changes);
    report.notSaved = saved.error().message;
    return report;
  }
  if (snapshotDue && !cache_.unsaved() && cache_.writeSnapshotIfStale(*receipts_.kept(), snapshotBody.get())) {
    snapshotPolicy_.written();
  }
  snapshotPolicy_.refreshed();
  fillReport(window, report, receipts_.kept());
  return report;
}

std::vector<LogFile> ReceiptStore::changedLogs(bool takeInEvents, bool budgeted, ImportReport& report) {
  const auto alreadyRead = [this](const LogFile& file) { return cache_.alreadyRead(file); };
  return import_.changedLogs(takeInEvents, cache_.generation(), alreadyRead, budgeted, report);
}

Status ReceiptStore::switchToLedger(bool budgeted, std::vector<LogFile>& changed, ImportReport& report) {
  // The snapshot judged each file as its ledger would, so the changed logs
  // stand, unless another process saved in between: only then is the tree
  // listed again.
  const LedgerVersion judged = cache_.version();
  Status loaded = cache_.load();
  if (!loaded.ok()) return loaded;
  if (cache_.version() != judged) {
    report = ImportReport{};
    changed = changedLogs(false, budgeted, report);
  }
  return okStatus();
}

bool ReceiptStore::answerFromSnapshot(const std::optional<ReceiptWindow>& window, ImportReport& report) {
  std::shared_ptr<const std::vector<Receipt>> receipts = cache_.snapshotReceipts(window);
  if (!receipts) return false;  // a damaged snapshot
  report.receipts = std::move(receipts);
  report.malformedLines = cache_.snapshotMalformedLines();
  snapshotPolicy_.refreshed();
  return true;
}

Status ReceiptStore::saveAndReconcile(LogReading& reading, const BillingPreferences& billing,
                                      std::shared_ptr<const ReceiptSnapshot::Body>* snapshotBody,
                                      std::shared_ptr<const std::vector<Receipt>>& unsaved) {
  // The receipts of the ledger with these changes are made while the save
  // writes them, when the save gets that far without reading the ledger
  // again; they count only once it succeeded. So is the receipts' part of
  // the snapshot, when one is due after it.
  const std::array<bool, 2> toMake = receipts_.stale(reading.changedProviders, billing, cache_.generation());
  std::shared_ptr<const std::vector<Receipt>> madeMeanwhile;
  LedgerCache::Meanwhile meanwhile;
  if (toMake[0] || toMake[1]) {
    meanwhile = [&](const std::function<bool()>& written) {
      madeMeanwhile = makeReceipts(toMake, billing, reading.changes, receiptsOnly_ ? &written : nullptr);
      if (snapshotBody) *snapshotBody = ReceiptSnapshot::encodeBody(*madeMeanwhile);
    };
  }
  Status saved = cache_.save(reading.changes, meanwhile);
  if (!saved.ok()) {
    unsaved = madeMeanwhile ? std::move(madeMeanwhile)
                            : makeReceipts(receipts_.stale(reading.changedProviders, billing, cache_.generation()),
                                           billing, reading.changes);
    return saved;
  }
  if (madeMeanwhile) {
    receipts_.keep(std::move(madeMeanwhile), billing, cache_.generation());
  } else {
    reconcile(reading.changedProviders, billing);
  }
  return okStatus();
}

void ReceiptStore::reconcile(const std::array<bool, 2>& changedProviders, const BillingPreferences& billing) {
  const std::array<bool, 2> toMake = receipts_.stale(changedProviders, billing, cache_.generation());
  std::shared_ptr<const std::vector<Receipt>> receipts = receipts_.kept();
  if (toMake[0] || toMake[1]) {
    SourceChanges none;
    const std::function<bool()> always = [] { return true; };
    receipts = makeReceipts(toMake, billing, none, receiptsOnly_ ? &always : nullptr);
  }
  receipts_.keep(std::move(receipts), billing, cache_.generation());
}

std::shared_ptr<const std::vector<Receipt>> ReceiptStore::makeReceipts(const std::array<bool, 2>& providers,
                                                                      const BillingPreferences& billing,
                                                                      SourceChanges& changes,
                                                                      const std::function<bool()>* mayTake) {
  ReceiptSet::Made made = receipts_.make(providers, billing, cache_.ledgerToTake(), changes, mayTake);
  // What is left of the ledger in memory is no longer it; the receipts and
  // the sources' stamps and counts stand.
  if (made.tookApart) cache_.markTaken();
  return std::move(made.receipts);
}

void ReceiptStore::fillReport(const std::optional<ReceiptWindow>& window, ImportReport& report,
                              const std::shared_ptr<const std::vector<Receipt>>& receipts,
                              const SourceChanges* changes) const {
  if (window) {
    auto some = std::make_shared<std::vector<Receipt>>();
    for (const Receipt& r : *receipts) {
      if (window->contains(r.date)) some->push_back(r);
    }
    report.receipts = std::move(some);
  } else {
    report.receipts = receipts;
  }
  report.malformedLines += cache_.malformedLines(changes);
}

}  // namespace tq
