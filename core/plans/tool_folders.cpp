/*
 * Builds the ordered list of folders in which a command-line tool is looked for. fromEnvironment
 * copies the relevant variables into a ToolSearchPlaces; toolFolders combines them with settings
 * files under the home folder and puts the folders of PATH before the usual places of npm, nvm,
 * Volta, Bun and Homebrew. Configured folders pass through absoluteFolder, so a relative setting
 * is ignored. A setting or file that is missing or unusable is no error: the search falls back to
 * a default place or leaves that entry out.
 */
#include "core/plans/tool_folders.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/support/file_io.h"
#include "core/support/program_search.h"

namespace tq::plans {

namespace {

// An empty variable counts as unset, so callers go on to their next choice. The value is copied
// because a later change to the environment may invalidate getenv's pointer.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// Strips "\r" too, so files with Windows line ends read the same. "\n" is left alone, since
// callers cut the text into lines first. The result is a view into the caller's text.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// An absolute folder without trailing slashes; "~/" and "${HOME}/" at the
// start stand for the home folder, as npm reads them. None for anything else.
std::optional<std::string> absoluteFolder(std::string_view text, const std::string& home) {
  // With the home /home/u, "~/x/" becomes "/home/u/x". Both substr calls keep the slash after the
  // placeholder, which joins the two parts.
  std::string folder;
  if (text.starts_with("~/")) {
    folder = home + std::string(text.substr(1));
  } else if (text.starts_with("${HOME}/")) {
    folder = home + std::string(text.substr(7));
  } else {
    folder = std::string(text);
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // A lone "/" survives the trimming above. "~" without a slash, "$HOME/x" and "lib" are refused
  // here because they do not start with "/".
  if (folder.empty() || folder.front() != '/') return std::nullopt;
  return folder;
}

// The "prefix" setting of an npmrc file: "prefix=/x", "prefix = /x" or
// quoted; lines starting with ";" or "#" are comments.
std::optional<std::string> npmrcPrefix(const std::string& file) {
  Expected<std::string> text = readRegularFile(file);
  if (!text.ok()) return std::nullopt;
  std::string_view rest = text.value();
  std::optional<std::string> prefix;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    // Without a final newline `end` is npos, and substr then takes all that is left, so the last
    // line is read as well.
    std::string_view line = trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t equals = line.find('=');
    if (line.empty() || line.front() == ';' || line.front() == '#' || equals == std::string_view::npos) continue;
    // The whole key must match: "prefix2=/x" is passed over.
    if (trimmed(line.substr(0, equals)) != "prefix") continue;
    std::string_view value = trimmed(line.substr(equals + 1));
    // A single quote character is its own front and back; the size check keeps it from passing as
    // a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    prefix = std::string(value);  // the last one counts, as in npm
  }
  return prefix;
}

// "v20.11.1" or "20.11" as numbers; none when it is not such a version.
std::optional<std::vector<long>> versionNumbers(std::string_view text) {
  // Example: "v20.11.1" gives {20, 11, 1}. Words such as "iron" fail at the first character, which
  // is how nvmDefaultBin tells an alias from a version.
  if (text.starts_with('v')) text.remove_prefix(1);
  std::vector<long> numbers;
  while (!text.empty()) {
    // At most nine digits are taken, so the number fits even a 32-bit long. A tenth digit is left
    // at the front, is not a dot, and makes the text no version.
    size_t digits = 0;
    while (digits < text.size() && digits < 9 && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    numbers.push_back(std::strtol(std::string(text.substr(0, digits)).c_str(), nullptr, 10));
    text.remove_prefix(digits);
    if (text.empty()) break;
    // The size check refuses a trailing dot, as in "20.".
    if (text.front() != '.' || text.size() == 1) return std::nullopt;
    text.remove_prefix(1);
  }
  // Reached with no numbers for empty text or a bare "v".
  if (numbers.empty()) return std::nullopt;
  return numbers;
}

// What an alias file holds: its first line.
std::optional<std::string> aliasTarget(const std::string& nvmDir, const std::string& name) {
  // Names come from the user's own files; still, they stay inside alias/.
  if (name.empty() || name.find("..") != std::string::npos || name.front() == '/') return std::nullopt;
  Expected<std::string> text = readRegularFile(nvmDir + "/alias/" + name);
  if (!text.ok()) return std::nullopt;
  std::string_view value = text.value();
  value = trimmed(value.substr(0, value.find('\n')));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// The root folder is the one case that would give a double slash; absoluteFolder has removed other
// trailing slashes.
std::string binFolder(const std::string& root) { return root == "/" ? "/bin" : root + "/bin"; }

}  // namespace

// Values are stored as written; toolFolders makes them absolute later, when it has the home folder
// to resolve them against.
ToolSearchPlaces ToolSearchPlaces::fromEnvironment(std::string home) {
  ToolSearchPlaces places;
  places.home = std::move(home);
  places.path = variable("PATH").value_or("");
  places.npmPrefix = variable("NPM_CONFIG_PREFIX");
  if (!places.npmPrefix) places.npmPrefix = variable("npm_config_prefix");
  places.nvmDir = variable("NVM_DIR");
  places.voltaHome = variable("VOLTA_HOME");
  places.bunInstall = variable("BUN_INSTALL");
  return places;
}

// Works in two passes: it first follows the default alias to a version, then scans the installed
// versions for the highest one that matches. With "20" wanted and v20.9.0 and v20.11.1 installed,
// the latter wins, because versions compare number by number and 11 is above 9.
std::optional<std::string> nvmDefaultBin(const std::string& nvmDir) {
  namespace fs = std::filesystem;
  const std::string versions = nvmDir + "/versions/node";
  std::optional<std::vector<long>> wanted;
  std::optional<std::string> name = aliasTarget(nvmDir, "default");
  // nvm's aliases name versions or other aliases ("lts/*" -> "lts/iron" ->
  // "v20.11.1"); a few steps reach every chain it writes.
  for (int step = 0; name && step < 8; ++step) {
    // Leaves `wanted` empty, so the scan below settles on the newest version.
    if (*name == "node" || *name == "stable") break;
    if ((wanted = versionNumbers(*name))) break;
    // A name without an alias file ends the loop with nothing wanted. Aliases that point at each
    // other are ended by the step limit.
    name = aliasTarget(nvmDir, *name);
  }

  std::optional<std::vector<long>> best;
  std::string bestName;
  std::optional<std::vector<long>> newest;
  std::string newestName;
  std::error_code ec;
  // The error_code forms do not throw on file system errors: a missing folder sets `ec` and the
  // loop body never runs. Entries come in no particular order, hence the running maxima.
  for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    std::optional<std::vector<long>> numbers = versionNumbers(entry);
    // A version folder counts only if its node can be executed, which passes over incomplete
    // installations.
    if (!numbers || !entry.starts_with('v') || !isExecutableFile(versions + "/" + entry + "/bin/node")) continue;
    if (!newest || *numbers > *newest) {
      newest = numbers;
      newestName = entry;
    }
    // The size test must come first, since std::equal reads as many numbers from the entry as
    // `wanted` has. A shorter `wanted` matches as a prefix: 20.11 fits 20.11.1 but not 20.1.0.
    const bool matches = wanted && numbers->size() >= wanted->size() &&
                         std::equal(wanted->begin(), wanted->end(), numbers->begin());
    if (matches && (!best || *numbers > *best)) {
      best = numbers;
      bestName = entry;
    }
  }
  if (best) return versions + "/" + bestName + "/bin";
  // Also reached when a version was wanted but no installed one matches.
  if (newest) return versions + "/" + newestName + "/bin";
  return std::nullopt;
}

// The order of the pushes is the order of the search, so moving one changes which copy of a tool
// is found when several are installed.
std::vector<std::string> toolFolders(const ToolSearchPlaces& places) {
  const std::string& home = places.home;
  std::vector<std::string> extra{home + "/.local/bin"};
  std::optional<std::string> prefix;
  if (places.npmPrefix) prefix = absoluteFolder(*places.npmPrefix, home);
  // Tests the resolved folder, not the variable: a relative NPM_CONFIG_PREFIX still lets the npmrc
  // file decide.
  if (!prefix) {
    if (std::optional<std::string> configured = npmrcPrefix(home + "/.npmrc")) prefix = absoluteFolder(*configured, home);
  }
  if (prefix) extra.push_back(binFolder(*prefix));
  extra.push_back(home + "/.npm-global/bin");
  const std::optional<std::string> nvmDir = places.nvmDir ? absoluteFolder(*places.nvmDir, home) : std::nullopt;
  if (std::optional<std::string> nvm = nvmDefaultBin(nvmDir.value_or(home + "/.nvm"))) extra.push_back(*nvm);
  // An unset root and an unusable one both give the default under the home folder:
  // VOLTA_HOME=/opt/volta/ yields /opt/volta/bin, VOLTA_HOME=volta yields ~/.volta/bin.
  const auto binOf = [&](const std::optional<std::string>& root, const char* fallback) {
    std::optional<std::string> folder = root ? absoluteFolder(*root, home) : std::nullopt;
    return folder ? binFolder(*folder) : home + fallback;
  };
  extra.push_back(binOf(places.voltaHome, "/.volta/bin"));
  extra.push_back(binOf(places.bunInstall, "/.bun/bin"));
  extra.push_back("/home/linuxbrew/.linuxbrew/bin");
  extra.push_back(home + "/.linuxbrew/bin");
  extra.push_back("/usr/local/bin");
  extra.push_back("/usr/bin");
  // The user's own PATH goes first, so the fixed places matter only for tools it does not lead to.
  return appendingFolders(searchFolders(places.path), extra);
}

}  // namespace tq::plans
