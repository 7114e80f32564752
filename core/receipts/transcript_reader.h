// Reading one log file's bytes for parsing: plain files directly, compressed
// ones through "zstd -dc -- path". Only a regular file is read, never through
// a symbolic link, so an entry replaced since the listing fails instead of
// blocking. With a limit, content beyond it is not kept and the read reports
// `oversized`. Any zstd child is reaped before the read returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/support/child_process.h"
#include "core/support/file_io.h"
#include "core/support/result.h"

namespace tq {

struct TranscriptRead {
  enum class Outcome { ok, oversized, failed };
  Outcome outcome = Outcome::failed;
  std::string error;  // for failed reads
};

// Starts zstd for `path` (a regular file; anything else fails without
// starting it); the output is read later by readTranscript.
Expected<ChildProcess> startDecompression(const std::string& zstd, const std::string& path);

// Reads `path` into `buffer` (cleared first). For a compressed file pass the
// already started decompression in `child` (or none when zstd is missing:
// the read fails).
TranscriptRead readTranscript(const std::string& path, bool compressed, std::optional<ChildProcess> child,
                              std::optional<uint64_t> limit, ReadBuffer& buffer);

}  // namespace tq
