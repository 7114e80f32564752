// The bytes of one log file as a stream for the parsers: plain files read
// directly, compressed ones through "zstd -dc -- path", whose output is read
// as the child writes it. Only a regular file is read, never through a
// symbolic link, so an entry replaced since the listing fails instead of
// blocking. Nothing here holds more than the reader asks for at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/logs/line_reader.h"
#include "core/receipts/ledger.h"
#include "core/support/child_process.h"
#include "core/support/result.h"

namespace tq {

// Starts zstd for `path` (a regular file; anything else fails without
// starting it), to be read later through openTranscript.
Expected<ChildProcess> startDecompression(const std::string& zstd, const std::string& path);

// The bytes of `path`. For a compressed file pass `zstd` (none when it is
// missing: opening fails) and, when one was started ahead, its `child`. A
// compressed stream fails at its end when zstd did not exit cleanly, and a
// restart starts zstd again; the child is ended with the source. For a plain
// file `opened`, when given, takes the stamp of the file opened (whatever
// was listed under that name before), which its bytes are at least as new as.
Expected<std::unique_ptr<ByteSource>> openTranscript(const std::string& path, bool compressed,
                                                     const std::optional<std::string>& zstd,
                                                     std::optional<ChildProcess> child,
                                                     FileStamp* opened = nullptr);

// The identifier of the log at `logicalFile` (its ".jsonl" path) where its
// lines give none: its file name's stem. Identifiers are text: a name that
// is not UTF-8 gives its escaped form, the same on every import.
std::string fallbackIdentifier(const std::string& logicalFile);

// The stamp of `path` itself (a final link is not followed); none when it
// cannot be looked at.
std::optional<FileStamp> stampOfPath(const std::string& path);

}  // namespace tq
