/*
 * Picks the Codex and Claude root folders: an environment variable wins, with a leading ~ expanded
 * and a relative path joined to the working directory; otherwise a default folder under home is
 * used.
 */
#include "core/logs/log_locations.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/support/file_io.h"

namespace tq {

namespace {

std::optional<std::string> homeOfUser(const std::string& name) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  // A return of 0 with a null result means no such user.
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result) return std::nullopt;
  // pw_dir points into `buffer`, so the text is copied out before that is freed.
  return std::string(result->pw_dir);
}

std::filesystem::path rootFrom(const char* variable, const char* defaultName) {
  const char* value = std::getenv(variable);
  if (value && *value) return expandUserPath(value);
  return homeFolder() / defaultName;
}

}  // namespace

std::filesystem::path expandUserPath(const std::string& value) {
  std::string expanded = value;
  if (!value.empty() && value[0] == '~') {
    size_t slash = value.find('/');
    // "~ann/logs" splits into "ann" and "/logs"; a bare "~" leaves both parts empty.
    std::string user = value.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? std::string() : value.substr(slash);
    if (user.empty()) {
      expanded = homeFolder().string() + rest;
    } else if (auto home = homeOfUser(user)) {
      expanded = *home + rest;
    }
  }
  std::filesystem::path path(expanded);
  if (path.is_relative()) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    // An unknown user's "~ann/logs" is still unexpanded and lands here as a relative path.
    if (!ec) path = cwd / path;
  }
  return path;
}

LogLocations LogLocations::standard() {
  return LogLocations{rootFrom("CODEX_HOME", ".codex"), rootFrom("CLAUDE_CONFIG_DIR", ".claude")};
}

}  // namespace tq
