// A second process for the receipt store tests: it uses a ledger the way
// another Tallyquill process would, so that tests can pause it between
// reading the logs and saving, or have it hold the ledger's lock.
//
//   store_client import LEDGER CODEX_ROOT CLAUDE_ROOT [--budget BYTES] [--pause FILE]
//       One refresh with the real price tables. With --pause, once the first
//       log file is read it creates FILE.paused and waits for FILE before
//       saving.
//   store_client hold LEDGER FILE
//       Holds the ledger's lock, creates FILE.held and waits for FILE.
//
// Exits 0 on success, 1 when the store fails (its message on standard
// error), 2 for bad arguments, 3 when FILE does not appear within a minute.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "core/receipts/ledger_file.h"
#include "core/receipts/receipt_store.h"
#include "core/support/file_lock.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Says so in FILE + `marker`, then waits for FILE.
void waitFor(const std::string& file, const char* marker) {
  std::ofstream(file + marker) << "";
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!exists(file)) {
    if (std::chrono::steady_clock::now() > giveUp) std::exit(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int import(int argc, char** argv) {
  if (argc < 5) return 2;
  std::optional<uint64_t> budget;
  std::string pause;
  for (int i = 5; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--budget") == 0) budget = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--pause") == 0) pause = argv[i + 1];
  }
  auto store = tq::ReceiptStore::open(argv[2], tq::LogLocations{argv[3], argv[4]});
  if (!store.ok()) {
    std::fprintf(stderr, "%s\n", store.error().message.c_str());
    return 1;
  }
  bool paused = false;
  auto report = (*store)->refresh(tq::BillingPreferences{}, budget, [&](const tq::ImportProgress&) {
    if (pause.empty() || paused) return;
    paused = true;
    waitFor(pause, ".paused");
  });
  if (!report.ok()) {
    std::fprintf(stderr, "%s\n", report.error().message.c_str());
    return 1;
  }
  return 0;
}

int hold(int argc, char** argv) {
  if (argc < 4) return 2;
  auto path = tq::LedgerFile::lockPath(argv[2]);
  if (!path.ok()) return 1;
  auto lock = tq::FileLock::acquire(*path);
  if (!lock.ok()) {
    std::fprintf(stderr, "%s\n", lock.error().message.c_str());
    return 1;
  }
  waitFor(argv[3], ".held");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "import") == 0) return import(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "hold") == 0) return hold(argc, argv);
  std::fprintf(stderr, "usage: store_client import|hold ...\n");
  return 2;
}
