// An import that outlives the command that wants it: a status line answers
// at once from what it has and leaves the import of what is new to a
// process of its own, detached from the caller's session and streams, so
// whoever waits for the status line (Claude Code) never waits for it.
#pragma once

#include <filesystem>

namespace tq::cli {

// Whether an import was started within the last `seconds` for `ledger` (a
// mark kept beside it); starting one sets the mark.
bool importedRecently(const std::filesystem::path& ledger, double seconds);

// Starts the import of the standard log folders into `ledger` in a
// detached process and returns at once; false when it could not be
// started. Standard output must have been flushed.
bool startBackgroundImport(const std::filesystem::path& ledger);

}  // namespace tq::cli
