// tallyquill statusline: the line Claude Code shows under its prompt, run
// after message updates (at most every 300 ms) with the session's details
// as JSON on standard input. It must answer within milliseconds and never
// fail, since a slow or failing command leaves the line blank or stale:
// the answer comes from the receipt snapshot and the session's own
// transcript (see SessionDay), never from loading the ledger, and every
// problem becomes a short neutral line with exit status 0. What is new is
// imported by a detached process, at most every few seconds and only when
// the ledger's lock is free within 50 ms, so it never queues up behind
// another process; a status line never saves by itself, never starts a
// plan tool and never goes to the network.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "cli/background_import.h"
#include "cli/commands.h"
#include "cli/statusline_input.h"
#include "cli/statusline_text.h"
#include "core/logs/log_locations.h"
#include "core/plans/usage_reading.h"
#include "core/receipts/ledger_file.h"
#include "core/receipts/receipt_store.h"
#include "core/receipts/session_day.h"
#include "core/records/project_name.h"
#include "core/support/calendar.h"
#include "core/support/file_io.h"
#include "core/support/file_lock.h"
#include "core/support/instant.h"

namespace tq::cli {

namespace {

constexpr auto kLockPatience = std::chrono::milliseconds(50);
// Claude Code writes its JSON at once and closes the pipe; input that takes
// longer is not Claude Code's.
constexpr int kInputMillis = 500;
constexpr size_t kInputLimit = 1 << 20;
// A background import reads every changed log; more often than this would
// only queue them up behind each other while a session streams.
constexpr double kImportPauseSeconds = 10;
// A reading of the same windows is written again only this much later, so
// its age stays true without a write per call.
constexpr double kReadingRefreshSeconds = 60;

std::string readInput() {
  std::string text;
  if (::isatty(STDIN_FILENO)) return text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInputMillis);
  char buffer[65536];
  while (text.size() < kInputLimit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

void recordUsage(const plans::UsageReading& reading, const std::filesystem::path& readings) {
  const std::filesystem::path path = plans::usageReadingPath(readings, Provider::claude);
  if (auto stored = plans::readUsageReading(path)) {
    if (stored->windows == reading.windows && reading.readAt - stored->readAt < kReadingRefreshSeconds &&
        reading.readAt >= stored->readAt) {
      return;
    }
  }
  static_cast<void>(plans::writeUsageReading(path, reading));
}

std::string windowsText(const std::optional<plans::UsageReading>& reading, double nowUnix) {
  if (!reading) return {};
  std::string text;
  for (const std::string& label : plans::usageReadingLabels(*reading, nowUnix)) {
    text += (text.empty() ? "" : " \xC2\xB7 ") + label;
  }
  return text;
}

bool insideFolder(const std::filesystem::path& file, const std::filesystem::path& folder) {
  const std::filesystem::path inner = std::filesystem::absolute(file).lexically_normal();
  const std::filesystem::path outer = std::filesystem::absolute(folder).lexically_normal();
  auto [end, rest] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end() || (std::next(end) == outer.end() && end->empty());
}

// Holding the lock a moment shows that no other process is saving: an
// import started now would not queue up behind another.
bool ledgerFree(const std::filesystem::path& ledger) {
  // A first use finds no folder yet: the standard ledger's is made, as the
  // other commands make it.
  if (ledger == ReceiptStore::standardPath()) static_cast<void>(createFolders(ledger.parent_path()));
  auto lockPath = LedgerFile::lockPath(ledger);
  if (!lockPath.ok() || !std::filesystem::exists(lockPath->parent_path())) return false;
  auto lock = FileLock::tryAcquire(*lockPath, kLockPatience);
  return lock.ok() && lock->has_value();
}

std::string neutralLine(const StatuslineOptions& options, const std::string& why) {
  return (options.noEmoji ? "" : "\xE2\x9A\xA1 ") + std::string("Tallyquill: ") + why;
}

std::string statusLine(const StatuslineOptions& options, bool& wantsImport, std::filesystem::path& ledger) {
  const Instant now = currentInstant();
  const double nowUnix = unixFromInstant(now);
  std::optional<StatusInput> input = parseStatusInput(readInput(), nowUnix);
  if (!input || !input->sessionID) return neutralLine(options, "no session");
  // Beside the standard ledger whatever --store says, where `plans` keeps them too.
  const std::filesystem::path readings = ReceiptStore::standardPath().parent_path();
  if (input->usage) recordUsage(*input->usage, readings);

  ledger = ledgerPath(options.import);
  auto pricing = Pricing::load();
  if (!pricing.ok()) return neutralLine(options, "no price tables");
  // The tables the store prices with, or its snapshot is not this one's.
  pricing->addUserTables(Pricing::userTableFolder());
  const Calendar calendar = Calendar::current();
  const LocalDate today = calendar.dayOf(now);
  const ReceiptWindow window{calendar.startOfDay(today), calendar.startOfDay(today.addingDays(1))};
  std::optional<std::filesystem::path> transcript;
  if (input->transcriptPath) transcript = std::filesystem::path(*input->transcriptPath);
  SessionDay day = readSessionDay(ledger, *pricing, window, transcript, *input->sessionID);
  // A transcript outside Claude Code's log folder is never imported: asking
  // for an import would only repeat it.
  wantsImport = !day.snapshotFound || (day.sessionNew && transcript && insideFolder(*transcript, LogLocations::standard().claude));
  if (!day.snapshotFound && day.session.empty()) return neutralLine(options, "no receipts yet");

  StatusFields fields = receiptFields(day.session, day.day);
  fields.values["bolt"] = options.noEmoji ? "" : "\xE2\x9A\xA1 ";
  fields.values["model"] = input->model.value_or("");
  // The folder Claude Code names, else the one the session's prompts were given in.
  std::string_view folder = input->folder ? std::string_view(*input->folder) : std::string_view();
  if (folder.empty() && !day.session.empty()) folder = day.session.front().workplace.folder();
  fields.values["project"] = folder.empty() ? "" : projectNames(std::span(&folder, 1)).front();
  fields.values["claude"] = windowsText(input->usage, nowUnix);
  fields.values["codex"] =
      windowsText(plans::readUsageReading(plans::usageReadingPath(readings, Provider::codex)), nowUnix);
  return fillTemplate(options.format ? *options.format : kDefaultStatusFormat, fields, options.color);
}

}  // namespace

int statuslineCommand(const StatuslineOptions& options) {
  bool wantsImport = false;
  std::filesystem::path ledger;
  std::string line;
  try {
    line = statusLine(options, wantsImport, ledger);
  } catch (const std::exception&) {
    line = neutralLine(options, "unavailable");
    wantsImport = false;
  }
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // Claude Code reads until the streams close: they are closed first.
  std::fclose(stdout);
  std::fclose(stderr);
  try {
    if (wantsImport && !importedRecently(ledger, kImportPauseSeconds) && ledgerFree(ledger)) {
      startBackgroundImport(ledger);
    }
  } catch (const std::exception&) {
    // The next call tries again.
  }
  return 0;
}

}  // namespace tq::cli
