/*
 * Merges two sources of receipts: those a stored snapshot holds for a window of time, and those
 * made afresh from one session's transcripts. The files are stamped first, then parsed, their
 * drafts reconciled together, and the stamps compared with the snapshot's. Fresh receipts replace
 * the stored ones of each session the drafts name; when nothing could be parsed, the session's
 * receipts are picked out of the stored ones instead. An input that cannot be opened is left out
 * rather than ending the call.
 */
#include "core/receipts/session_day.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/logs/claude_transcript.h"
#include "core/receipts/ledger_file.h"
#include "core/receipts/receipt_set.h"
#include "core/receipts/receipt_snapshot.h"
#include "core/receipts/reconciler.h"
#include "core/receipts/transcript_reader.h"

namespace tq {

namespace {

struct SessionFile {
  std::string path;
  FileStamp stamp;
};

// The transcript first, then the sub-agents' transcripts Claude Code keeps
// in a folder named after the session, beside it.
std::vector<SessionFile> sessionFiles(const std::filesystem::path& transcript) {
  std::vector<SessionFile> files;
  if (transcript.extension() != ".jsonl") return files;
  if (auto stamp = stampOfPath(transcript.string())) files.push_back({transcript.string(), *stamp});
  // Without a readable transcript the sub-agents' folder is not looked at, even if it exists.
  if (files.empty()) return files;
  std::error_code error;
  // For /a/s1.jsonl this is /a/s1/subagents.
  const std::filesystem::path agents = transcript.parent_path() / transcript.stem() / "subagents";
  // With the error code a missing folder ends the loop instead of throwing, and a listing that
  // breaks off keeps the files found so far.
  for (std::filesystem::directory_iterator it(agents, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path& p = it->path();
    if (p.extension() != ".jsonl" || p.filename().string().front() == '.') continue;
    if (auto stamp = stampOfPath(p.string())) files.push_back({p.string(), *stamp});
  }
  return files;
}

}  // namespace

SessionDay readSessionDay(const std::filesystem::path& ledger, const Pricing& pricing, const ReceiptWindow& day,
                          const std::optional<std::filesystem::path>& transcript, const std::string& sessionID) {
  SessionDay result;
  std::optional<ReceiptSnapshot> snapshot;
  if (auto path = LedgerFile(ledger).snapshotPath(); path.ok()) snapshot = ReceiptSnapshot::openAnyVersion(*path, pricing);
  std::vector<Receipt> dayReceipts;
  if (snapshot) {
    if (auto receipts = snapshot->receipts(day)) {
      dayReceipts = std::move(*receipts);
      result.snapshotFound = true;
    }
  }

  std::vector<SessionFile> files = transcript ? sessionFiles(*transcript) : std::vector<SessionFile>{};
  std::vector<ParsedFile> parsed;
  const SharedText current(pricing.currentVersion());
  for (const SessionFile& file : files) {
    auto source = openTranscript(file.path, false, std::nullopt, std::nullopt);
    if (!source.ok()) continue;
    LineReader lines(**source);
    ParsedFile one = ClaudeTranscript::parse(lines, fallbackIdentifier(file.path));
    // The reconciler lets the order of the drafts decide between duplicates and expects id order
    // within a file.
    sortByID(one.drafts);
    // Priced with the current tables: which older table the ledger first
    // priced a call with is known only to the ledger.
    for (Draft& draft : one.drafts) {
      for (Sample& sample : draft.samples) sample.rateVersion = current;
    }
    parsed.push_back(std::move(one));
  }
  for (const SessionFile& file : files) {
    auto known = snapshot ? snapshot->source(file.path) : std::nullopt;
    // One file is enough: no snapshot, a file it does not know, an entry that is not current or a
    // different stamp each set the flag.
    if (!known || !known->current || known->stamp != file.stamp) result.sessionNew = true;
  }

  std::set<std::string, std::less<>> sessions{sessionID};
  if (!parsed.empty()) {
    // The ledger orders a provider's files by modification time: the
    // sub-agents' files come after the transcript that started them.
    std::vector<const Draft*> drafts;
    // Pointers are gathered only now that `parsed` has stopped growing; it must outlive the
    // reconciler call.
    for (size_t i = 0; i < parsed.size(); ++i) {
      for (const Draft& d : parsed[i].drafts) {
        drafts.push_back(&d);
        sessions.emplace(std::string_view(d.sessionID));
      }
    }
    // Default billing, which the snapshot's receipts are made with too, so both kinds can stand in
    // one list.
    result.session = reconciler::receipts(drafts, Provider::claude, BillingPreferences{}, pricing);
    // Stored receipts go before the fresh ones come in, or the session would count twice. With 5
    // stored, 2 of them this session's, and 3 fresh ones of which 2 fall in the window, the day
    // ends with 3 + 2 = 5.
    std::erase_if(dayReceipts, [&](const Receipt& r) {
      return r.provider == Provider::claude && sessions.count(std::string_view(r.sessionID)) != 0;
    });
    for (const Receipt& r : result.session) {
      if (day.contains(r.date)) dayReceipts.push_back(r);
    }
  } else {
    // Only the window's receipts are at hand here, so earlier ones of the session are absent.
    for (const Receipt& r : dayReceipts) {
      if (r.provider == Provider::claude && std::string_view(r.sessionID) == sessionID) result.session.push_back(r);
    }
  }
  std::sort(dayReceipts.begin(), dayReceipts.end(), receiptOrder);
  std::sort(result.session.begin(), result.session.end(), receiptOrder);
  result.day = std::move(dayReceipts);
  return result;
}

}  // namespace tq
