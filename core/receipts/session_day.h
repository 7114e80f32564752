// SessionDay: one day's receipts and one Claude Code session's, gathered
// without the ledger for a caller that must answer at once (a status line).
// The day comes from the latest receipt snapshot beside the ledger, whatever
// ledger version it stands for; the session is read afresh from its
// transcript and the sub-agents' transcripts in the session's own folder,
// and its receipts stand in for the snapshot's of that session. No other
// log is read, nothing is written and no lock is taken, so it never waits
// for another process; what was imported since the snapshot and not by this
// session shows only once a snapshot has it.
//
// A pure function of the files; safe on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/pricing/pricing.h"
#include "core/receipts/import_report.h"
#include "core/records/receipt.h"

namespace tq {

struct SessionDay {
  std::vector<Receipt> day;      // within the window asked for, both assistants, newest first
  std::vector<Receipt> session;  // every receipt of the session, newest first
  bool snapshotFound = false;
  // Whether the transcript was read and the snapshot lacks it as it stands
  // now: the ledger lacks what the session added since.
  bool sessionNew = false;
};

// `ledger` is the ledger's path; `transcript`, when known, the session's
// transcript (a .jsonl file; anything else is not read) and `sessionID` the
// session's identifier, which also names it when the transcript is absent
// or unreadable (its receipts then come from the snapshot, within `day`).
SessionDay readSessionDay(const std::filesystem::path& ledger, const Pricing& pricing, const ReceiptWindow& day,
                          const std::optional<std::filesystem::path>& transcript, const std::string& sessionID);

}  // namespace tq
