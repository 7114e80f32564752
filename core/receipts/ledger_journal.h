// The ledger journal: what was saved since the ledger file was last
// written whole, so that a save costs what changed rather than the whole
// ledger. It lies beside the ledger file and is made of lines of JSON:
//
//   {"journalOf":{...}}    the ledger file it continues (device, inode,
//                          size, modification time): a journal whose ledger
//                          was replaced since is stale and means nothing
//   {"path":...,"source":{...},"edits":[[keep,skip,insert],...]}
//                          the new state of one source: its stamp, provider,
//                          malformed count and collector version, and its
//                          drafts as edits of the drafts it had (keep this
//                          many, skip that many, then take this many of the
//                          entry's own drafts), which for a growing log are
//                          its new prompts alone
//
// Every line ends with its checksum member, `,"checksum":"<crc>"}` (see
// checkTrailingChecksum in core/support/crc32c.h): the CRC-32C of the line's
// bytes before that member's comma, as eight lower-case hexadecimal digits;
// the newline is not covered. A line without that ending was written before
// checksums and is read unchecked.
//
// Entries are appended and flushed to disk one save at a time; a save
// killed midway leaves a last line without its newline, which the next
// reader ignores. Replaying applies entries in order; the first that fails
// its checksum, does not read or does not fit what it edits ends the
// replay, and the sources of the lines after it keep what the ledger file
// says (their logs, read again, bring them up to date). The next append
// cuts the journal back to the lines that were applied.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/receipts/ledger.h"
#include "core/support/file_io.h"

namespace tq {

// The first line of a journal of the ledger file at version `ledger`.
std::string journalHeader(const FileVersion& ledger);

// Appends to `out` the line that turns `before` (null: a source the ledger
// does not have) into `after` under `path`.
void appendJournalEntry(std::string& out, std::string_view path, const Source* before, const Source& after);

struct JournalReplay {
  enum class State {
    applied,  // every line was applied
    stale,    // the journal continues another ledger file: nothing applied
    damaged,  // lines up to a torn or unreadable one were applied
  };
  State state = State::applied;
  std::vector<std::string> changed;  // the sources the applied lines replaced or added
  // Bytes of the journal up to the end of the last line applied (the header
  // counts): what an append after damage keeps. 0 when nothing is kept.
  size_t goodBytes = 0;
  bool unchecked = false;  // an applied line had no checksum (an older journal)
};

// Applies the journal `text` to `ledger`, the content of the ledger file at
// version `version`.
JournalReplay replayJournal(std::string_view text, const FileVersion& version, Ledger& ledger);

}  // namespace tq
