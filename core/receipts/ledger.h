// The ledger: for every log file ever imported, its stamp and the drafts
// parsed from it. It is the whole content of receipts.json; receipts are
// never stored, they are rebuilt from these drafts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/draft.h"
#include "core/records/provider.h"
#include "core/support/instant.h"
#include "core/support/json_writer.h"
#include "core/support/result.h"

namespace tq {

inline constexpr int64_t kLedgerSchemaVersion = 1;
inline constexpr int64_t kCollectorVersion = 1;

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
  // Keyed by the plain ".jsonl" path of the logical log file. Ordered by the
  // path's bytes; callers needing text order sort themselves.
  std::map<std::string, Source, std::less<>> sources;

  bool operator==(const Ledger&) const = default;
};

// The JSON form of one source, as it appears in the ledger file.
void writeJson(JsonWriter& w, const Source& source);

// Compact JSON text of the whole ledger.
std::string encodeLedger(const Ledger& ledger);
// Decodes the whole ledger; any missing key, wrong type or invalid JSON
// fails with kDecoding. The schema version is not checked here.
Expected<Ledger> decodeLedger(std::string_view json);

}  // namespace tq
