// The two log roots: CODEX_HOME and CLAUDE_CONFIG_DIR when set and not
// empty (a leading ~ or ~user expanded, relative values taken from the
// current folder), else ~/.codex and ~/.claude. Nothing here touches the
// file system beyond asking for the home folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tq {

struct LogLocations {
  std::filesystem::path codex;
  std::filesystem::path claude;

  // Computed anew on every call from the environment and the home folder.
  static LogLocations standard();
};

// Behind standard(), exposed for tests and other settings that take paths:
// "~" and "~/x" become the home folder; "~user/x" that user's home (left as
// it is when there is no such user); a relative result is made absolute.
std::filesystem::path expandUserPath(const std::string& value);

}  // namespace tq
