// The ledger: for every log file ever imported, its stamp and the drafts
// parsed from it. It is the whole content of receipts.json; receipts are
// never stored, they are rebuilt from these drafts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/draft.h"
#include "core/records/provider.h"
#include "core/support/crc32c.h"
#include "core/support/file_io.h"
#include "core/support/instant.h"
#include "core/support/result.h"

namespace tq {

inline constexpr int64_t kLedgerSchemaVersion = 1;
// Raised when the parsers read more from a log: sources read by an older
// parser are read again from their logs (2: the project and branch).
inline constexpr int64_t kCollectorVersion = 2;

// One state of a log file: size, modification time to the nanosecond the
// file system keeps (as an Instant), and inode number.
struct FileStamp {
  uint64_t bytes = 0;
  Instant modified = 0;
  uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

// What one log file yielded.
struct Source {
  FileStamp stamp;
  Provider provider = Provider::codex;
  std::vector<Draft> drafts;
  int64_t malformed = 0;
  std::optional<int64_t> collectorVersion;  // absent: the ledger's stands for it
  bool operator==(const Source&) const = default;
};

struct Ledger {
  int64_t schemaVersion = kLedgerSchemaVersion;
  int64_t collectorVersion = kCollectorVersion;
  // Keyed by the plain ".jsonl" path of the logical log file, as bytes (in
  // the file, a path that is not UTF-8 is kept as text::escapeBytes gives
  // it). Ordered by the path's bytes; callers needing text order sort
  // themselves.
  std::map<std::string, Source, std::less<>> sources;

  bool operator==(const Ledger&) const = default;
};

// New readings of sources, by logical file, as a refresh collects them.
using SourceChanges = std::map<std::string, Source, std::less<>>;

// Where one source's JSON value lies in a ledger's text, by source path.
struct TextSpan {
  size_t offset = 0;
  size_t length = 0;
};
using SourceSpans = std::map<std::string, TextSpan, std::less<>>;

// Compact JSON text of the whole ledger, ending with its checksum member.
std::string encodeLedger(const Ledger& ledger);
// Decodes the whole ledger; any missing key, wrong type or invalid JSON
// fails with kDecoding, and so does a text whose checksum member does not
// match it (`checked` tells which way the checksum went; a text without one
// reads as before). The schema version is not checked here. With `spans`,
// also tells where each decoded source lies in `json`.
Expected<Ledger> decodeLedger(std::string_view json, SourceSpans* spans = nullptr, ChecksumCheck* checked = nullptr);

// Takes the next piece of a ledger's text (to a file, or to a string).
using TextOutput = std::function<Status(std::string_view)>;
// The output that appends every piece to `text`, which must outlive it.
inline TextOutput appendingTo(std::string& text) {
  return [&text](std::string_view piece) {
    text.append(piece);
    return okStatus();
  };
}

// A ledger file as it was last read or written, kept open, and where each
// source lies in it. Writing a changed ledger from it copies the text of the
// sources that stayed as they were instead of encoding them again, so a
// save costs the changed sources plus one copy of the rest, and neither
// text is ever held whole.
class LedgerText {
 public:
  LedgerText() = default;
  // `file` is open for reading and `spans` tell where its sources lie.
  LedgerText(FileDescriptor file, SourceSpans spans) : file_(std::move(file)), spans_(std::move(spans)) {}

  // Writes the text of `ledger` with `changes` applied (each replaces or
  // adds the source under its path) to `out`, in pieces of about a
  // megabyte, and gives where each source lies in it. A source of `ledger`
  // that has a span here is copied from the file, so the caller must forget
  // every source whose in-memory form no longer matches its text. Fails
  // with the first failure of `out`, or kPosix when the file cannot be read.
  Expected<SourceSpans> write(const Ledger& ledger, const std::map<std::string, Source, std::less<>>& changes,
                              const TextOutput& out) const;

  // The source under `path` is encoded again by the next `write`.
  void forget(std::string_view path);

 private:
  FileDescriptor file_{-1};
  SourceSpans spans_;
};

}  // namespace tq
