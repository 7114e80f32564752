// In-process cost of ReceiptStore::refresh once the logs are in the ledger:
//   warm    nothing changed since the last refresh;
//   append  one Claude Code session file grew by a few MB of new prompts;
//   hour    the tray beside an active session for one simulated hour: every
//           cycle (5 s in real life) one session file grows by a few KB of
//           new prompts and the store refreshes with the application's byte
//           budget. Counts the bytes those refreshes write, per hour.
// Each figure is the median of several rounds. After the rounds, the steps a
// refresh takes are timed one by one with the same core calls (listing,
// ledger load, read and parse of the grown file, ledger encoding, the atomic
// write, reconciliation, sorting and merging), to show where the time goes:
// in CPU time, except the write (wall time, as it waits for the disk).
// Prints one key=value line per figure.
//
// Usage: store_bench warm|append|hour LEDGER LOGS [--rounds N] [--mb M] [--kb K]
// LOGS holds codex/ and claude/ as make-corpus writes them; LEDGER is an
// imported ledger of them (it is rewritten by `append` and `hour`). `append`
// and `hour` change
// session files under LOGS, so give it a copy: a tree of hard links is
// enough, each file is copied before its first change.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/logs/claude_transcript.h"
#include "core/receipts/ledger.h"
#include "core/receipts/log_files.h"
#include "core/receipts/receipt_store.h"
#include "core/receipts/reconciler.h"
#include "core/support/file_io.h"
#include "core/support/text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the whole process (every thread), in milliseconds: on a busy
// machine it shows the work when wall time mostly shows the neighbours.
double cpuMillis() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double timed(const std::function<void()>& step) {
  const auto start = Clock::now();
  step();
  return millisSince(start);
}

// CPU time of the calling thread: the steps below run on one thread, and on
// a busy machine this stays close to what they cost on an idle one.
double threadCpuMillis() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double cpuTimed(const std::function<void()>& step) {
  const double start = threadCpuMillis();
  step();
  return threadCpuMillis() - start;
}

void print(const char* key, double value) { std::printf("store.%s=%.1f\n", key, value); }

void printRounds(const char* key, const std::vector<double>& values) {
  std::printf("store.%s_median_ms=%.1f\n", key, median(values));
  std::printf("store.%s_min_ms=%.1f\n", key, *std::min_element(values.begin(), values.end()));
  std::printf("store.%s_max_ms=%.1f\n", key, *std::max_element(values.begin(), values.end()));
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "store_bench: %s\n", message.c_str());
  std::exit(1);
}

tq::ImportReport refreshOnce(tq::ReceiptStore& store) {
  auto report = store.refresh(tq::BillingPreferences{}, std::nullopt);
  if (!report.ok()) fail("refresh failed: " + report.error().message);
  return std::move(report).value();
}

// --- New prompts made from existing lines ------------------------------------

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool isUUIDAt(std::string_view s, size_t i) {
  if (i + 36 > s.size()) return false;
  for (size_t k = 0; k < 36; ++k) {
    const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
    if (dash ? s[i + k] != '-' : !isHex(s[i + k])) return false;
  }
  return true;
}

bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Rewrites Claude Code lines into new ones: every UUID and every message,
// request and tool-use id is replaced consistently within one chunk (so the
// rows still link to each other), and the donor's session becomes `session`.
class ChunkMaker {
 public:
  ChunkMaker(std::vector<std::string> lines, std::map<std::string, std::string> donorSessions)
      : lines_(std::move(lines)), donorSessions_(std::move(donorSessions)) {}

  std::string make(const std::string& session, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::map<std::string, std::string, std::less<>> renamed;
    for (const auto& [donor, unused] : donorSessions_) renamed[donor] = session;
    auto fresh = [&](std::string_view old, bool uuid) {
      auto it = renamed.find(old);
      if (it != renamed.end()) return it->second;
      static const char kHex[] = "0123456789abcdef";
      static const char kAlnum[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
      std::string id(old);
      for (char& c : id) {
        if (c == '-') continue;
        c = uuid ? kHex[random() % 16] : kAlnum[random() % (sizeof kAlnum - 1)];
      }
      renamed.emplace(std::string(old), id);
      return id;
    };
    std::string chunk;
    for (const std::string& line : lines_) {
      std::string_view s = line;
      for (size_t i = 0; i < s.size();) {
        if (isUUIDAt(s, i) && (i == 0 || !isAlnum(s[i - 1]))) {
          chunk += fresh(s.substr(i, 36), true);
          i += 36;
          continue;
        }
        bool replaced = false;
        for (std::string_view prefix : {"msg_", "req_", "toolu_"}) {
          if (s.compare(i, prefix.size(), prefix) != 0 || (i > 0 && isAlnum(s[i - 1]))) continue;
          size_t end = i + prefix.size();
          while (end < s.size() && isAlnum(s[end])) ++end;
          chunk += prefix;
          chunk += fresh(s.substr(i + prefix.size(), end - i - prefix.size()), false);
          i = end;
          replaced = true;
          break;
        }
        if (!replaced) chunk += s[i++];
      }
      chunk += '\n';
    }
    return chunk;
  }

 private:
  std::vector<std::string> lines_;
  std::map<std::string, std::string> donorSessions_;
};

bool isSessionFile(const fs::path& path) {
  const std::string stem = path.stem().string();
  return path.extension() == ".jsonl" && stem.size() == 36 && isUUIDAt(stem, 0);
}

std::string readWhole(const fs::path& path) {
  auto bytes = tq::readFile(path);
  if (!bytes.ok()) fail("cannot read " + path.string() + ": " + bytes.error().message);
  return std::move(bytes).value();
}

// Gives `path` an inode of its own (it may be a hard link into a corpus that
// must stay as it is), keeping content and modification time.
void detach(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) fail("cannot stat " + path.string());
  const fs::path copy = path.string() + ".detach";
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, copy.c_str(), times, 0);
  fs::rename(copy, path);
}

void append(const fs::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    fail("cannot append to " + path.string());
  }
  ::close(fd);
}

// --- Steps of a refresh, one by one ---------------------------------------------

bool receiptOrder(const tq::Receipt& a, const tq::Receipt& b) {
  if (a.date != b.date) return a.date > b.date;
  return tq::text::less(a.id, b.id);
}

std::vector<tq::Receipt> reconcileProvider(const tq::Ledger& ledger, tq::Provider provider,
                                           const tq::Pricing& pricing, double& gatherMs, double& reconcileMs) {
  double start = threadCpuMillis();
  std::vector<std::pair<const std::string*, const tq::Source*>> sources;
  for (const auto& [path, source] : ledger.sources) {
    if (source.provider == provider) sources.emplace_back(&path, &source);
  }
  std::sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) {
    if (a.second->stamp.modified != b.second->stamp.modified) return a.second->stamp.modified < b.second->stamp.modified;
    return tq::text::less(*a.first, *b.first);
  });
  std::vector<const tq::Draft*> drafts;
  for (const auto& entry : sources) {
    for (const tq::Draft& d : entry.second->drafts) drafts.push_back(&d);
  }
  gatherMs += threadCpuMillis() - start;
  start = threadCpuMillis();
  std::vector<tq::Receipt> receipts = tq::reconciler::receipts(drafts, provider, tq::BillingPreferences{}, pricing);
  reconcileMs += threadCpuMillis() - start;
  return receipts;
}

void printSteps(tq::ReceiptStore& store, const fs::path& ledgerPath, const tq::LogLocations& locations,
                const std::optional<fs::path>& grownFile) {
  size_t files = 0;
  print("step_list_cpu_ms", cpuTimed([&] { files = tq::listLogFiles(locations).files.size(); }));
  std::printf("store.log_files=%zu\n", files);
  tq::LedgerText text;
  print("step_load_ledger_cpu_ms", cpuTimed([&] {
          if (!tq::ReceiptStore::readLedgerFile(ledgerPath, &text).ok()) fail("cannot load the ledger");
        }));
  std::map<std::string, tq::Source, std::less<>> changes;
  if (grownFile) {
    std::string bytes;
    print("step_read_file_cpu_ms", cpuTimed([&] { bytes = readWhole(*grownFile); }));
    std::printf("store.grown_file_mb=%.1f\n", static_cast<double>(bytes.size()) / 1e6);
    tq::ParsedFile parsed;
    print("step_parse_file_cpu_ms",
          cpuTimed([&] { parsed = tq::ClaudeTranscript::parse(bytes, grownFile->stem().string()); }));
    tq::Source source = store.ledger().sources.at(grownFile->string());
    source.drafts = std::move(parsed.drafts);
    changes.emplace(grownFile->string(), std::move(source));
  }
  // A save encodes the changed sources and copies the text of the others;
  // encoding everything is shown for comparison.
  std::string encoded;
  encoded.reserve(fs::file_size(ledgerPath) + (1u << 20));
  print("step_encode_changed_cpu_ms", cpuTimed([&] {
          auto spans = text.write(store.ledger(), changes, tq::appendingTo(encoded));
          if (!spans.ok()) fail("cannot encode the ledger: " + spans.error().message);
        }));
  print("step_encode_all_cpu_ms", cpuTimed([&] { tq::encodeLedger(store.ledger()); }));
  const fs::path scratch = ledgerPath.parent_path() / "store-bench-scratch.json";
  print("step_write_ms", timed([&] {
          if (!tq::replaceFileAtomically(scratch, encoded, "store-bench-").ok()) fail("cannot write " + scratch.string());
        }));
  fs::remove(scratch);

  auto pricing = tq::Pricing::load();
  if (!pricing.ok()) fail("price tables: " + pricing.error().message);
  double gatherMs = 0, claudeMs = 0, codexMs = 0;
  std::vector<tq::Receipt> claude = reconcileProvider(store.ledger(), tq::Provider::claude, *pricing, gatherMs, claudeMs);
  std::vector<tq::Receipt> codex = reconcileProvider(store.ledger(), tq::Provider::codex, *pricing, gatherMs, codexMs);
  print("step_gather_drafts_cpu_ms", gatherMs);
  print("step_reconcile_claude_cpu_ms", claudeMs);
  print("step_reconcile_codex_cpu_ms", codexMs);
  print("step_sort_cpu_ms", cpuTimed([&] {
          std::sort(claude.begin(), claude.end(), receiptOrder);
          std::sort(codex.begin(), codex.end(), receiptOrder);
        }));
  print("step_merge_copy_cpu_ms", cpuTimed([&] {
          std::vector<tq::Receipt> all;
          all.reserve(claude.size() + codex.size());
          std::merge(codex.begin(), codex.end(), claude.begin(), claude.end(), std::back_inserter(all), receiptOrder);
        }));
}

int warm(tq::ReceiptStore& store, const fs::path& ledgerPath, const tq::LogLocations& locations, int rounds) {
  const double first = timed([&] { refreshOnce(store); });
  std::vector<double> times, cpu;
  size_t receipts = 0;
  for (int i = 0; i < rounds; ++i) {
    const double cpuStart = cpuMillis();
    times.push_back(timed([&] { receipts = refreshOnce(store).receipts->size(); }));
    cpu.push_back(cpuMillis() - cpuStart);
  }
  print("warm_first_refresh_ms", first);
  printRounds("warm_refresh", times);
  print("warm_refresh_cpu_median_ms", median(cpu));
  std::printf("store.receipts=%zu\n", receipts);
  printSteps(store, ledgerPath, locations, std::nullopt);
  return 0;
}

// Claude Code session files of the ledger, smallest first.
std::vector<std::pair<uint64_t, fs::path>> sessionFiles(const tq::Ledger& ledger) {
  std::vector<std::pair<uint64_t, fs::path>> sessions;
  for (const auto& [path, source] : ledger.sources) {
    if (source.provider == tq::Provider::claude && isSessionFile(path)) sessions.emplace_back(source.stamp.bytes, path);
  }
  std::sort(sessions.begin(), sessions.end());
  return sessions;
}

// New prompts made from about `wanted` bytes of the largest sessions' lines,
// leaving out the sessions in `targets`.
ChunkMaker chunkMaker(const std::vector<std::pair<uint64_t, fs::path>>& sessions, const std::vector<fs::path>& targets,
                      size_t wanted, size_t& collected) {
  std::vector<std::string> lines;
  std::map<std::string, std::string> donorSessions;
  collected = 0;
  for (auto it = sessions.rbegin(); it != sessions.rend() && collected < wanted; ++it) {
    if (std::find(targets.begin(), targets.end(), it->second) != targets.end()) continue;
    donorSessions[it->second.stem().string()] = "";
    const std::string bytes = readWhole(it->second);
    size_t begin = 0;
    while (begin < bytes.size() && collected < wanted) {
      size_t end = bytes.find('\n', begin);
      if (end == std::string::npos) break;  // a cut last line stays out
      if (end > begin) {
        lines.emplace_back(bytes, begin, end - begin);
        collected += end - begin + 1;
      }
      begin = end + 1;
    }
  }
  return ChunkMaker(std::move(lines), std::move(donorSessions));
}

bool endsWithNewline(const fs::path& path) {
  const std::string bytes = readWhole(path);
  return !bytes.empty() && bytes.back() == '\n';
}

int appendRounds(tq::ReceiptStore& store, const fs::path& ledgerPath, const tq::LogLocations& locations, int rounds,
                 double mb) {
  refreshOnce(store);
  // Targets: finished session files of a common size, one per round; donors:
  // the largest other session files, whose lines become the new prompts.
  const auto sessions = sessionFiles(store.ledger());
  if (sessions.size() < static_cast<size_t>(rounds) + 4) fail("too few Claude Code session files");
  std::vector<fs::path> targets;
  for (size_t i = sessions.size() / 2; targets.size() < static_cast<size_t>(rounds) && i < sessions.size(); ++i) {
    if (endsWithNewline(sessions[i].second)) targets.push_back(sessions[i].second);
  }
  size_t collected = 0;
  ChunkMaker maker = chunkMaker(sessions, targets, static_cast<size_t>(mb * 1e6), collected);
  for (const fs::path& target : targets) detach(target);
  const double prepare = timed([&] { refreshOnce(store); });

  std::vector<double> times, cpu;
  size_t receipts = 0;
  size_t firstCount = 0;
  for (int round = 0; round < rounds; ++round) {
    const fs::path& target = targets[static_cast<size_t>(round) % targets.size()];
    append(target, maker.make(target.stem().string(), 7919u * static_cast<uint64_t>(round + 1)));
    const double cpuStart = cpuMillis();
    times.push_back(timed([&] { receipts = refreshOnce(store).receipts->size(); }));
    cpu.push_back(cpuMillis() - cpuStart);
    if (round == 0) firstCount = receipts;
  }
  print("append_prepare_refresh_ms", prepare);
  std::printf("store.append_chunk_mb=%.1f\n", static_cast<double>(collected) / 1e6);
  printRounds("append_refresh", times);
  print("append_refresh_cpu_median_ms", median(cpu));
  std::printf("store.receipts=%zu\n", receipts);
  std::printf("store.receipts_added_per_round=%zu\n", rounds > 1 ? (receipts - firstCount) / (rounds - 1) : 0);
  std::printf("store.ledger_mb=%.1f\n", static_cast<double>(fs::file_size(ledgerPath)) / 1e6);
  printSteps(store, ledgerPath, locations, targets[static_cast<size_t>(rounds - 1) % targets.size()]);
  return 0;
}


// Bytes this process has written so far: what it handed to write calls, and
// what it sent towards the storage device (/proc/self/io).
struct WrittenBytes {
  uint64_t calls = 0;
  uint64_t device = 0;
};

WrittenBytes writtenBytes() {
  WrittenBytes w;
  FILE* io = std::fopen("/proc/self/io", "r");
  if (!io) return w;
  char key[64];
  unsigned long long value;
  while (std::fscanf(io, "%63s %llu", key, &value) == 2) {
    if (std::strcmp(key, "wchar:") == 0) w.calls = value;
    if (std::strcmp(key, "write_bytes:") == 0) w.device = value;
  }
  std::fclose(io);
  return w;
}

int hour(tq::ReceiptStore& store, const fs::path& ledgerPath, int cycles, double kb) {
  constexpr int kCyclesPerHour = 720;  // one refresh every 5 seconds
  store.setSnapshotPause(std::chrono::minutes(30));  // as the tray's store
  auto refresh = [&] {
    auto report = store.refresh(tq::BillingPreferences{}, tq::ReceiptStore::kApplicationByteBudget);
    if (!report.ok()) fail("refresh failed: " + report.error().message);
    return std::move(report).value();
  };
  refreshOnce(store);  // a ledger of other paths is brought up to date first
  // The active session: a long one (near the 95th percentile of sizes) whose
  // last line is complete; the prompts it gains come from the largest others.
  const auto sessions = sessionFiles(store.ledger());
  if (sessions.size() < 8) fail("too few Claude Code session files");
  fs::path active;
  for (size_t i = sessions.size() * 95 / 100; active.empty() && i < sessions.size(); ++i) {
    if (endsWithNewline(sessions[i].second)) active = sessions[i].second;
  }
  if (active.empty()) fail("no finished Claude Code session file");
  const uint64_t startBytes = fs::file_size(active);
  size_t collected = 0;
  ChunkMaker maker = chunkMaker(sessions, {active}, static_cast<size_t>(kb * 1e3), collected);
  detach(active);
  refresh();

  std::vector<double> times;
  uint64_t calls = 0, device = 0;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    append(active, maker.make(active.stem().string(), 104729u * static_cast<uint64_t>(cycle + 1)));
    const WrittenBytes before = writtenBytes();
    times.push_back(timed([&] {
      tq::ImportReport report = refresh();
      if (report.remainingFiles != 0) fail("the active session was not read in one refresh");
    }));
    const WrittenBytes after = writtenBytes();
    calls += after.calls - before.calls;
    device += after.device - before.device;
  }
  const double scale = static_cast<double>(kCyclesPerHour) / cycles;
  std::printf("store.hour_cycles=%d\n", cycles);
  std::printf("store.hour_active_log_start_mb=%.1f\n", static_cast<double>(startBytes) / 1e6);
  std::printf("store.hour_active_log_growth_kb_per_cycle=%.1f\n", static_cast<double>(collected) / 1e3);
  std::printf("store.hour_ledger_mb=%.1f\n", static_cast<double>(fs::file_size(ledgerPath)) / 1e6);
  std::printf("store.hour_written_mb=%.1f\n", static_cast<double>(calls) * scale / 1e6);
  std::printf("store.hour_written_device_mb=%.1f\n", static_cast<double>(device) * scale / 1e6);
  printRounds("hour_refresh", times);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s warm|append|hour LEDGER LOGS [--rounds N] [--mb M] [--kb K]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  // The ledger's keys are absolute paths, as the terminal command makes them.
  const fs::path ledgerPath = fs::absolute(argv[2]);
  const fs::path logs = fs::absolute(argv[3]);
  int rounds = mode == "warm" ? 10 : 5;
  if (mode == "hour") rounds = 720;
  double mb = 5;
  double kb = 16;
  for (int i = 4; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--mb") == 0) mb = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--kb") == 0) kb = std::atof(argv[i + 1]);
  }
  const tq::LogLocations locations{logs / "codex", logs / "claude"};
  auto store = tq::ReceiptStore::open(ledgerPath, locations);
  if (!store.ok()) fail(store.error().message);

  int status = mode == "warm"     ? warm(**store, ledgerPath, locations, rounds)
               : mode == "append" ? appendRounds(**store, ledgerPath, locations, rounds, mb)
               : mode == "hour"   ? hour(**store, ledgerPath, rounds, kb)
                                  : 2;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("store.peak_rss_mb=%.1f\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return status;
}
