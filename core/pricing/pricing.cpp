// Pricing: loading the price-table folder and finding the rate of a sample.
//
// Implementation details: the table files are read in byte order of their
// names rather than in the order the file system lists them, so the same
// folder always loads the same way: the same first error is reported, and
// nothing depends on directory order. Only regular files (or links to them)
// named "*.json" directly inside the folder are tables; everything else there
// is left alone.
//
// The user's own tables are a layer below the shipped ones rather than more
// versions among them. A sample's stamp keeps its one meaning (the shipped
// table it was first priced with), so a user file can be removed without
// leaving stamps that name no table, a user file with one model can never
// hide the shipped rates of every other model (as a newer version would),
// and a shipped table released later that knows the model takes over from
// the user's rate, for old usage and new alike.

#include "core/pricing/pricing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "build_config.h"
#include "core/pricing/model_name.h"
#include "core/pricing/version_order.h"
#include "core/support/file_io.h"
#include "core/support/text.h"

namespace tq {

namespace fs = std::filesystem;

namespace {

Error posixError(int err, const fs::path& path) {
  return Error::posix(err, path.string() + ": " + std::generic_category().message(err));
}

Expected<std::string> readWholeFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posixError(errno, path);
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return posixError(err, path);
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// The table files of a folder opened as `listing`, in byte order of their names.
Expected<std::vector<fs::path>> tableFilesOf(const fs::path& folder, fs::directory_iterator listing) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *listing;
    std::error_code typeError;
    if (entry.path().extension() == ".json" && entry.is_regular_file(typeError)) files.push_back(entry.path());
  }
  if (ec) return posixError(ec.value(), folder);
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return files;
}

}  // namespace

// Loads the tables of a folder that has been opened as `listing`.
Expected<Pricing> Pricing::loadListing(const fs::path& folder, fs::directory_iterator listing) {
  auto listed = tableFilesOf(folder, std::move(listing));
  if (!listed) return listed.error();
  const std::vector<fs::path>& files = *listed;
  if (files.empty()) return Error{ErrorCode::kNoSuchFile, "no price table (*.json) in " + folder.string(), 0};

  std::vector<PriceTable> tables;
  std::vector<std::string> versions;  // beside `files`
  tables.reserve(files.size());
  for (const fs::path& file : files) {
    auto data = readWholeFile(file);
    if (!data) return data.error();
    auto table = decodePriceTable(*data);
    if (!table) return Error{table.error().code, file.string() + ": " + table.error().message, 0};
    versions.push_back(table->version);
    tables.push_back(std::move(*table));
  }
  auto pricing = Pricing::fromTables(std::move(tables));
  if (!pricing) return pricing;
  // fromTables refuses two tables of one version: each version has one file.
  for (size_t i = 0; i < files.size(); ++i) pricing->files_.emplace(versions[i], files[i]);
  return pricing;
}

namespace {

bool contains(const std::vector<std::string>& models, std::string_view name) {
  return std::find(models.begin(), models.end(), name) != models.end();
}

// The names a sample's model is looked up by: as logged (lower case),
// without its date, and for a cloud platform's id the model it names, with
// and without its date.
struct LookupNames {
  std::string_view lower, undated;
  std::optional<std::string_view> cloud, cloudUndated;

  explicit LookupNames(std::string_view lowerName) : lower(lowerName), undated(withoutDateSuffix(lowerName)) {
    cloud = cloudModelName(lowerName);
    if (cloud) cloudUndated = withoutDateSuffix(*cloud);
  }
};

// The first rate of `provider` listing any of the names. Per rate, not per
// table: an earlier rate with the undated name wins over a later one with
// the dated name.
const PriceTable::Rate* match(const PriceTable& table, Provider provider, const LookupNames& names) {
  for (const PriceTable::Rate& rate : table.rates) {
    if (rate.provider != provider) continue;
    if (contains(rate.models, names.lower) || contains(rate.models, names.undated)) return &rate;
    if (names.cloud && (contains(rate.models, *names.cloud) || contains(rate.models, *names.cloudUndated))) {
      return &rate;
    }
  }
  return nullptr;
}

}  // namespace

Expected<Pricing> Pricing::load() { return loadFirstOf(shippedTableFolders()); }

Expected<Pricing> Pricing::loadFolder(const fs::path& folder) { return loadFirstOf({folder}); }

Expected<Pricing> Pricing::loadFirstOf(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    // Missing or unreadable: the next place may hold the tables.
    if (ec) continue;
    return loadListing(folder, std::move(listing));
  }
  std::string message = "could not load resource bundle: from ";
  for (size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) message += " or ";
    message += folders[i].string();
  }
  return Error{ErrorCode::kMissingResource, std::move(message), 0};
}

std::vector<fs::path> Pricing::shippedTableFolders() {
  std::vector<fs::path> folders;
  folders.push_back(fs::path(build::kInstalledShareDir) / build::kPriceTablesFolder);
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    folders.push_back(executable.parent_path() / build::kPriceTablesFolder);
    // Installed under another prefix than the one configured (~/.local).
    folders.push_back(executable.parent_path().parent_path() / "share" / "tallyquill" / build::kPriceTablesFolder);
  }
  if (*build::kSourceResourcesDir) folders.push_back(fs::path(build::kSourceResourcesDir) / build::kPriceTablesFolder);
  return folders;
}

Expected<Pricing> Pricing::fromTables(std::vector<PriceTable> tables) {
  if (tables.empty()) return Error{ErrorCode::kNoSuchFile, "no price table", 0};
  Pricing pricing;
  pricing.currentVersion_ = tables.front().version;
  for (PriceTable& table : tables) {
    if (versionLess(pricing.currentVersion_, table.version)) pricing.currentVersion_ = table.version;
    std::string version = table.version;
    if (!pricing.tables_.emplace(version, std::move(table)).second) {
      return Error{ErrorCode::kDuplicateVersion, "two price tables have version \"" + version + "\"", 0};
    }
  }
  for (const auto& entry : pricing.tables_) pricing.versions_.push_back(entry.first);
  std::stable_sort(pricing.versions_.begin(), pricing.versions_.end(), versionLess);
  return pricing;
}

std::optional<Pricing::RateMatch> Pricing::rate(const Sample& sample, Provider provider) const {
  if (!sample.model || !sample.rateVersion) return std::nullopt;
  const auto own = tables_.find(*sample.rateVersion);
  if (own == tables_.end()) return std::nullopt;

  const std::string lower = text::lowercase(*sample.model);
  const LookupNames names(lower);
  if (const PriceTable::Rate* rate = match(own->second, provider, names)) {
    return RateMatch{rate, own->first, &own->second, false};
  }
  // A model the stamped table does not know may be priced by a newer table.
  // Older tables stay out: their prices had been replaced by the time the
  // sample was stamped.
  for (const std::string& version : versions_) {
    if (!versionLess(*sample.rateVersion, version)) continue;
    const PriceTable& table = tables_.at(version);
    if (const PriceTable::Rate* rate = match(table, provider, names)) return RateMatch{rate, version, &table, false};
  }
  for (const PriceTable& table : userTables_) {
    if (const PriceTable::Rate* rate = match(table, provider, names)) {
      return RateMatch{rate, table.version, &table, true};
    }
  }
  return std::nullopt;
}

fs::path Pricing::userTableFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const fs::path base = xdg && *xdg == '/' ? fs::path(xdg) : homeFolder() / ".config";
  return base / "Tallyquill" / "prices";
}

void Pricing::addUserTables(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator listing(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return;  // nobody has made one
  if (ec) {
    skipped_.push_back({folder, std::generic_category().message(ec.value())});
    return;
  }
  auto files = tableFilesOf(folder, std::move(listing));
  if (!files) {
    skipped_.push_back({folder, std::generic_category().message(files.error().posixErrno)});
    return;
  }
  for (const fs::path& file : *files) {
    auto data = readWholeFile(file);
    if (!data) {
      skipped_.push_back({file, std::generic_category().message(data.error().posixErrno)});
      continue;
    }
    auto table = decodePriceTable(*data);
    if (!table) {
      skipped_.push_back({file, table.error().message});
      continue;
    }
    addUserTable(std::move(*table), file);
  }
}

void Pricing::addUserTable(PriceTable table, fs::path file) {
  userTables_.push_back(std::move(table));
  userFiles_.push_back(std::move(file));
}

std::vector<Pricing::TableFile> Pricing::tableFiles() const {
  std::vector<TableFile> files;
  for (const std::string& version : versions_) {
    const auto file = files_.find(version);
    files.push_back({&tables_.at(version), file == files_.end() ? fs::path() : file->second, false});
  }
  for (size_t i = 0; i < userTables_.size(); ++i) files.push_back({&userTables_[i], userFiles_[i], true});
  return files;
}

std::optional<Pricing::Quote> Pricing::quote(const Sample& sample, Provider provider) const {
  auto found = rate(sample, provider);
  if (!found) return std::nullopt;
  auto amount = found->rate->cost(sample);
  if (!amount) return std::nullopt;
  return Quote{*amount, std::move(found->version), found->rate->costIsEstimated(sample)};
}

}  // namespace tq
