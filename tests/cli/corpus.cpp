/*
 * Generates one test corpus per process and reads the figures that say what an import of it should
 * find. The generator runs on the first call to smallCorpus, and later calls share its folder or
 * its reason for failing. readCorpusTotals parses the JSON figures into maps of its own, and the
 * lookup methods answer 0 for names or days that aren't in them.
 */
#include "tests/cli/corpus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <simdjson.h>

#include "tests/cli/cli_run.h"
#include "tests/receipts/store_fixture.h"

namespace tq::cli_test {

namespace {

// Small enough to generate in a few seconds; half of the older Codex files
// compressed so the zstd path is part of every import, and the generator's
// faults (cut lines, stray bytes, a live session's half-written last line)
// are in it.
const std::vector<std::string> kCorpusArguments = {"--mb", "3", "--seed", "1", "--zst-fraction", "0.5"};

// After construction either root is set or whyMissing says why not. The folder belongs to dir and
// lives as long as this object.
struct SharedCorpus {
  testing_store::TempDir dir;
  std::optional<fs::path> root;
  std::string whyMissing;

  SharedCorpus() {
    const fs::path tool = TQ_MAKE_CORPUS_PATH;
    // Checked up front so that a tool that was never built gives a clearer reason than a failed
    // run with status -1.
    if (::access(tool.c_str(), X_OK) != 0) {
      whyMissing = "make-corpus is not at " + tool.string();
      return;
    }
    std::vector<std::string> args{"--out", (dir.path() / "corpus").string()};
    args.insert(args.end(), kCorpusArguments.begin(), kCorpusArguments.end());
    // runProgram passes on nothing by itself, so the tool gets this process's variables
    // explicitly.
    CliRun run = runProgram(tool.string(), args, inheritedEnvironment());
    if (run.status != 0) {
      whyMissing = "make-corpus failed (" + std::to_string(run.status) + "): " + run.err;
      return;
    }
    root = dir.path() / "corpus";
  }
};

std::map<std::string, int64_t> integerMembers(simdjson::dom::object object) {
  std::map<std::string, int64_t> values;
  for (auto [key, value] : object) {
    int64_t n;
    // simdjson's get() returns an error code with 0 for success, so members that aren't 64-bit
    // integers are skipped without failing the read.
    if (!value.get_int64().get(n)) values[std::string(key)] = n;
  }
  return values;
}

// Takes the lookup's result with its possible error, so a missing provider is caught here too. On
// false, figures may be partly filled and must be dropped.
bool readProvider(simdjson::simdjson_result<simdjson::dom::element> member, ProviderFigures& figures) {
  simdjson::dom::element provider;
  simdjson::dom::object totals, days;
  if (member.get(provider) || provider["files"].get_int64().get(figures.files) || provider["prompts"].get_int64().get(figures.prompts) ||
      provider["totals"].get_object().get(totals) || provider["days"].get_object().get(days)) {
    return false;
  }
  figures.totals = integerMembers(totals);
  for (auto [day, values] : days) {
    simdjson::dom::object fields;
    if (values.get_object().get(fields)) return false;
    figures.days[std::string(day)] = integerMembers(fields);
  }
  return true;
}

}  // namespace

const std::optional<fs::path>& smallCorpus(std::string* whyMissing) {
  // Built once, on first use, and kept until the process ends. Tests share the folder, so one that
  // changes files should work on a copyTree copy.
  static SharedCorpus corpus;
  if (whyMissing) *whyMissing = corpus.whyMissing;
  return corpus.root;
}

void copyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      // The iterator visits a folder before its contents, so the parent exists by the time a file
      // is copied.
      fs::create_directories(target);
      continue;
    }
    fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
    struct stat st;
    ::stat(entry.path().c_str(), &st);
    // A copied file gets fresh times, so the source's are put back, access time first and then
    // modification time, as utimensat() expects.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, target.c_str(), times, 0);
  }
}

int64_t ProviderFigures::total(const std::string& field) const {
  auto it = totals.find(field);
  return it == totals.end() ? 0 : it->second;
}

int64_t ProviderFigures::on(const std::string& day, const std::string& field) const {
  auto d = days.find(day);
  if (d == days.end()) return 0;
  auto it = d->second.find(field);
  return it == d->second.end() ? 0 : it->second;
}

// Sums from `first` on, itself included, even if that day has no entry: with 2025-01-02 and
// 2025-01-04 present, starting at 2025-01-03 counts just the latter. Keys compare as text, so days
// must be written year first at fixed width.
int64_t ProviderFigures::fromDay(const std::string& first, const std::string& field) const {
  int64_t sum = 0;
  for (auto day = days.lower_bound(first); day != days.end(); ++day) {
    auto it = day->second.find(field);
    if (it != day->second.end()) sum += it->second;
  }
  return sum;
}

int64_t CorpusTotals::fault(const std::string& name) const {
  auto it = faults.find(name);
  return it == faults.end() ? 0 : it->second;
}

std::optional<CorpusTotals> readCorpusTotals(const fs::path& file) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.load(file.string()).get(doc)) return std::nullopt;
  CorpusTotals totals;
  // This view points into the parser's memory, so it is copied into totals before the parser goes
  // out of scope.
  std::string_view end;
  simdjson::dom::object faults;
  // The checks stop at the first missing or mistyped member, and the caller then gets nothing
  // instead of half-read figures.
  if (doc["end"].get_string().get(end) || doc["bytes_logical"].get_int64().get(totals.bytesLogical) ||
      doc["faults"].get_object().get(faults) || !readProvider(doc["codex"], totals.codex) ||
      !readProvider(doc["claude"], totals.claude)) {
    return std::nullopt;
  }
  totals.end = std::string(end);
  totals.faults = integerMembers(faults);
  return totals;
}

}  // namespace tq::cli_test
