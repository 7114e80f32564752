// Ledger journals from arbitrary bytes, after a header line that names the
// ledger file they continue. Besides not crashing, a replay must leave every
// source it does not report as changed as it was, and the entry this
// program writes for any change it replayed must replay to that change.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/receipts/ledger_journal.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

tq::Ledger baseLedger() {
  tq::Ledger ledger;
  for (const char* path : {"/a.jsonl", "/b.jsonl"}) {
    tq::Source& source = ledger.sources[path];
    source.provider = tq::Provider::claude;
    source.collectorVersion = 1;
    for (const char* id : {"claude:s:1", "claude:s:2", "claude:s:3"}) {
      tq::Draft& d = source.drafts.emplace_back();
      d.id = id;
      d.sessionID = "s";
      d.prompt = std::string("prompt ") + id;
    }
  }
  return ledger;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const tq::FileVersion kVersion{1, 2, 3, 4, 5};
  static const tq::Ledger kBase = baseLedger();
  const std::string text =
      tq::journalHeader(kVersion) + std::string(reinterpret_cast<const char*>(data), size);

  tq::Ledger ledger = kBase;
  const tq::JournalReplay replay = tq::replayJournal(text, kVersion, ledger);
  check(replay.state != tq::JournalReplay::State::stale);
  for (const auto& [path, source] : kBase.sources) {
    bool changed = false;
    for (const std::string& p : replay.changed) changed = changed || p == path;
    if (!changed) check(ledger.sources.at(path) == source);
  }

  // What a save would append for each replayed change, from the base.
  std::string again = tq::journalHeader(kVersion);
  for (const auto& [path, source] : ledger.sources) {
    auto before = kBase.sources.find(path);
    if (before != kBase.sources.end() && before->second == source) continue;
    tq::appendJournalEntry(again, path, before != kBase.sources.end() ? &before->second : nullptr, source);
  }
  tq::Ledger replayed = kBase;
  const tq::JournalReplay second = tq::replayJournal(again, kVersion, replayed);
  check(second.state == tq::JournalReplay::State::applied);
  check(replayed == ledger);
  return 0;
}
