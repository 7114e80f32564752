// Where the assistants' command-line tools live on a Linux machine, in the
// order they are searched: the user's PATH, then the folders that Node.js
// installers put programs in (which a desktop session's PATH often lacks),
// then the system's. Reads a few small files and folder listings under the
// home folder, never runs anything; any thread, no state.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tq::plans {

// What the search depends on besides the files: the home folder and the
// environment variables that move the installers' folders. fromEnvironment()
// takes them from this process.
struct ToolSearchPlaces {
  std::string home;                          // absolute, no trailing slash
  std::string path;                          // $PATH
  std::optional<std::string> npmPrefix;      // $NPM_CONFIG_PREFIX (or its lower-case spelling)
  std::optional<std::string> nvmDir;         // $NVM_DIR
  std::optional<std::string> voltaHome;      // $VOLTA_HOME
  std::optional<std::string> bunInstall;     // $BUN_INSTALL

  static ToolSearchPlaces fromEnvironment(std::string home);
};

// The folders, each once, in this order: the absolute entries of PATH;
// ~/.local/bin; npm's global bin folder (<prefix>/bin for $NPM_CONFIG_PREFIX,
// else the "prefix=" line of ~/.npmrc), then ~/.npm-global/bin; the bin
// folder of nvm's default Node.js ($NVM_DIR or ~/.nvm: the version
// alias/default names, else the newest installed); Volta's and Bun's bin
// folders; Homebrew on Linux (/home/linuxbrew/.linuxbrew/bin,
// ~/.linuxbrew/bin); /usr/local/bin; /usr/bin. Folders that do not exist are
// listed all the same (a missing one costs a failed stat when searched).
std::vector<std::string> toolFolders(const ToolSearchPlaces& places);

// The bin folder of the Node.js version nvm starts by default, under the nvm
// folder `nvmDir`: alias/default followed through nvm's alias files to a
// version ("v20.11.1", a prefix such as "20" or "v20.11" matching the newest
// installed one; "node", "stable" or nothing: the newest installed). None
// when no installed version fits.
std::optional<std::string> nvmDefaultBin(const std::string& nvmDir);

}  // namespace tq::plans
