// Shared helpers for the receipt store tests: a temporary folder per test,
// log lines of both assistants, files with chosen sizes and times, the real
// zstd program, small price tables, and probes of this process's children
// and descriptors.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/logs/log_locations.h"
#include "core/pricing/pricing.h"
#include "core/receipts/receipt_store.h"
#include "core/support/decimal.h"
#include "tests/temp_dir.h"

extern char** environ;

namespace tq::testing_store {

namespace fs = std::filesystem;

inline constexpr const char* kZstd = "/usr/bin/zstd";

using testing_files::modeOf;
using testing_files::namesIn;
using testing_files::TempDir;

inline void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

inline void appendFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets a file's modification time without following a final symbolic link.
inline void setModified(const fs::path& path, int64_t unixSeconds, long nanoseconds = 0) {
  timespec times[2];
  times[0].tv_sec = unixSeconds;
  times[0].tv_nsec = nanoseconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Runs a program to its end; its exit status, or -1 when it could not start.
inline int runProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts a program; its process id, or -1 when it could not start. Its
// standard output and error go to `output` when given.
inline pid_t startProgram(const std::vector<std::string>& argv, const std::optional<fs::path>& output = std::nullopt) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    posix_spawn_file_actions_addopen(&actions, 1, output->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid;
  const int started = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return started == 0 ? pid : -1;
}

// Waits for a started program; its exit status, or -1 when it did not exit.
inline int finishProgram(pid_t pid) {
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits until `condition` holds, for at most a minute; whether it did.
inline bool eventually(const std::function<bool()>& condition) {
  for (int waited = 0; waited < 12000; ++waited) {
    if (condition()) return true;
    ::usleep(5000);
  }
  return condition();
}

// Whether some process waits, blocked, for the flock on `lockFile` (the
// kernel lists waiters in /proc/locks with "->" before them).
inline bool someoneWaitsForLock(const fs::path& lockFile) {
  struct stat st;
  if (::stat(lockFile.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  }
  return false;
}

// Compresses `plain` into `plain` + ".zst" with the real zstd and removes `plain`.
inline void compress(const fs::path& plain) {
  ASSERT_EQ(runProgram({kZstd, "-q", "-f", "--rm", plain.string(), "-o", plain.string() + ".zst"}), 0) << plain;
}

// A file of exactly `bytes` bytes whose content parses to nothing: blank lines.
inline std::string blankContent(size_t bytes) {
  std::string s(bytes, ' ');
  if (bytes) s.back() = '\n';
  return s;
}

// --- Log lines -------------------------------------------------------------

// "2025-03-01T10:MM:SSZ" for `second` seconds after 10:00.
inline std::string stampText(int second) {
  char text[40];
  std::snprintf(text, sizeof text, "2025-03-01T%02d:%02d:%02dZ", 10 + second / 3600, second / 60 % 60, second % 60);
  return text;
}

// Log lines made by the functions here, moved `day` days later (day < 9).
inline std::string onDay(std::string lines, int day) {
  const std::string from = "2025-03-01T", to = "2025-03-0" + std::to_string(1 + day) + "T";
  for (size_t at = lines.find(from); at != std::string::npos; at = lines.find(from, at + to.size())) {
    lines.replace(at, from.size(), to);
  }
  return lines;
}

inline std::string claudePrompt(const std::string& session, const std::string& uuid, const std::string& text,
                                int second) {
  return R"({"type":"user","uuid":")" + uuid + R"(","sessionId":")" + session + R"(","timestamp":")" +
         stampText(second) + R"(","message":{"role":"user","content":")" + text + "\"}}\n";
}

inline std::string claudeCall(const std::string& session, const std::string& uuid, const std::string& parent,
                              const std::string& message, int64_t input, int64_t output, int second) {
  return R"({"type":"assistant","uuid":")" + uuid + R"(","parentUuid":")" + parent + R"(","sessionId":")" +
         session + R"(","timestamp":")" + stampText(second) + R"(","message":{"id":")" + message +
         R"(","role":"assistant","model":"claude-x","usage":{"input_tokens":)" + std::to_string(input) +
         R"(,"output_tokens":)" + std::to_string(output) + "}}}\n";
}

// One Claude Code conversation: a prompt and one model call.
inline std::string claudeExchange(const std::string& session, const std::string& prompt, int second,
                                  int64_t input = 100) {
  return claudePrompt(session, session + "-u", prompt, second) +
         claudeCall(session, session + "-a", session + "-u", session + "-m", input, 10, second + 1);
}

inline std::string codexRow(const std::string& type, const std::string& payload, int second) {
  return R"({"timestamp":")" + stampText(second) + R"(","type":")" + type + R"(","payload":)" + payload + "}\n";
}

// One Codex session with one turn: a prompt and one model call.
inline std::string codexSession(const std::string& session, const std::string& prompt, int second,
                                int64_t input = 200) {
  std::string usage = R"({"input_tokens":)" + std::to_string(input) + R"(,"output_tokens":20})";
  return codexRow("session_meta", R"({"id":")" + session + R"("})", second) +
         codexRow("turn_context", R"({"turn_id":"t1","model":"gpt-5"})", second) +
         codexRow("event_msg", R"({"type":"user_message","message":")" + prompt + R"(","turn_id":"t1"})", second) +
         codexRow("event_msg",
                  R"({"type":"token_count","turn_id":"t1","info":{"total_token_usage":)" + usage +
                      R"(,"last_token_usage":)" + usage + "}}",
                  second + 1) +
         codexRow("event_msg", R"({"type":"task_complete","turn_id":"t1"})", second + 2);
}

// --- Price tables ----------------------------------------------------------

// One table per version; each prices "gpt-5" and "claude-x" input at the
// version's number in dollars per million tokens, so a receipt's cost shows
// which table priced it.
inline Pricing tablesOf(const std::vector<std::string>& versions) {
  std::vector<PriceTable> tables;
  for (const std::string& version : versions) {
    PriceTable table;
    table.version = version;
    for (Provider provider : {Provider::codex, Provider::claude}) {
      PriceTable::Rate rate;
      rate.provider = provider;
      rate.models = {provider == Provider::codex ? "gpt-5" : "claude-x"};
      rate.input = *Decimal::parse(version);
      rate.cacheRead = *Decimal::parse("0");
      rate.cacheWrite = *Decimal::parse("0");
      rate.output = *Decimal::parse("1");
      table.rates.push_back(rate);
    }
    tables.push_back(table);
  }
  return Pricing::fromTables(tables).value();
}

// --- Observing files and processes -----------------------------------------

// What changes when a file is rewritten or replaced.
struct FileIdentity {
  ino_t inode = 0;
  int64_t modifiedNanos = 0;
  int64_t changedNanos = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline std::optional<FileIdentity> identityOf(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                      st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

inline int openDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Processes whose parent is this process, zombies included.
inline std::vector<pid_t> childProcesses() {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state;
    pid_t parent;
    if (rest >> state >> parent && parent == self) children.push_back(std::stoi(name));
  }
  return children;
}

// --- The store under test --------------------------------------------------

// A temporary home for one store: log roots and a ledger path whose folders
// do not exist yet.
struct StoreHome {
  TempDir dir;
  fs::path codex = dir.path() / "codex";
  fs::path claude = dir.path() / "claude";
  fs::path ledgerFolder = dir.path() / "data" / "Tallyquill";
  fs::path ledgerPath = ledgerFolder / "receipts.json";

  fs::path codexSessions() const { return codex / "sessions"; }
  fs::path codexArchive() const { return codex / "archived_sessions"; }
  fs::path claudeProjects() const { return claude / "projects"; }

  ReceiptStore store(std::optional<fs::path> zstd = fs::path(kZstd),
                     Pricing pricing = tablesOf({"1"})) const {
    return ReceiptStore(ledgerPath, LogLocations{codex, claude}, std::move(pricing), std::move(zstd));
  }
};

// Runs one refresh that must succeed; counts the files it read.
struct Refreshed {
  ImportReport report;
  int64_t filesRead = 0;
};

inline Refreshed refreshed(ReceiptStore& store, std::optional<uint64_t> budget = std::nullopt,
                           const BillingPreferences& billing = {},
                           const std::function<void()>& afterEachFile = {}) {
  Refreshed result;
  auto report = store.refresh(billing, budget, [&](const ImportProgress&) {
    ++result.filesRead;
    if (afterEachFile) afterEachFile();
  });
  EXPECT_TRUE(report.ok()) << report.error().message;
  if (report.ok()) result.report = std::move(report).value();
  return result;
}

// What a ledger's folder holds besides the ledger and the store's own files
// beside it (lock, snapshot, journal): temporary files, or anything else.
inline std::set<std::string> strayFiles(const fs::path& folder, const std::string& ledgerName = "receipts.json") {
  const std::set<std::string> own = {ledgerName, "." + ledgerName + ".lock", "." + ledgerName + ".snapshot",
                                     "." + ledgerName + ".journal"};
  std::set<std::string> stray;
  for (const std::string& name : namesIn(folder)) {
    if (!own.count(name)) stray.insert(name);
  }
  return stray;
}

// A ledger's or a journal line's text as versions before checksums wrote
// it: without its last member, `,"checksum":"…"}`.
inline std::string withoutChecksum(std::string text) {
  const size_t at = text.rfind(",\"checksum\":\"");
  if (at == std::string::npos) return text;
  const bool newline = text.back() == '\n';
  return text.substr(0, at) + "}" + (newline ? "\n" : "");
}

inline std::set<std::string> sourceKeys(const Ledger& ledger) {
  std::set<std::string> keys;
  for (const auto& [path, source] : ledger.sources) keys.insert(path);
  return keys;
}

inline std::vector<std::string> receiptPrompts(const ImportReport& report) {
  std::vector<std::string> prompts;
  for (const Receipt& r : *report.receipts) prompts.push_back(r.prompt.value_or("<none>"));
  return prompts;
}

}  // namespace tq::testing_store
