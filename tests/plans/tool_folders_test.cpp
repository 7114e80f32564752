#include "core/plans/tool_folders.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/plans/provider_plans.h"
#include "tests/temp_dir.h"

namespace tq::plans {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets (or, for none, removes) environment variables for one test and puts
// the old values back.
class ScopedVariables {
 public:
  explicit ScopedVariables(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ~ScopedVariables() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class ToolFolders : public ::testing::Test {
 protected:
  void write(const std::string& path, const std::string& content, mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  // An nvm-installed Node.js version: its bin folder with a `node` in it.
  void installNode(const std::string& nvmDir, const std::string& version) {
    write(nvmDir + "/versions/node/" + version + "/bin/node", "#!/bin/sh\n", 0755);
  }
  // A fake `claude` whose plan name tells which copy answered.
  void installClaude(const std::string& folder, const std::string& plan) {
    write(folder + "/claude",
          "#!/bin/sh\nprintf '%s\\n' '{\"loggedIn\":true,\"authMethod\":\"claude.ai\",\"subscriptionType\":\"" + plan +
              "\"}'\n",
          0755);
  }

  testing_files::TempDir dir_;
  const std::string home_ = dir_.path().string() + "/home";
};

TEST_F(ToolFolders, ListsTheDocumentedPlacesInOrder) {
  write(home_ + "/.npmrc", "; comment\nprefix=/ignored\n# prefix=/commented\n  prefix = \"~/npm-prefix/\"\n");
  for (const char* version : {"v18.19.0", "v20.1.0", "v20.11.1"}) installNode(home_ + "/.nvm", version);
  write(home_ + "/.nvm/alias/default", "20\n");

  ToolSearchPlaces fallbacks;
  fallbacks.home = home_;
  fallbacks.path = "/p1:relative/bin::/p2/:/usr/bin:/p1";
  EXPECT_EQ(toolFolders(fallbacks), (std::vector<std::string>{
                                        "/p1", "/p2", "/usr/bin", home_ + "/.local/bin", home_ + "/npm-prefix/bin",
                                        home_ + "/.npm-global/bin", home_ + "/.nvm/versions/node/v20.11.1/bin",
                                        home_ + "/.volta/bin", home_ + "/.bun/bin", "/home/linuxbrew/.linuxbrew/bin",
                                        home_ + "/.linuxbrew/bin", "/usr/local/bin"}));

  // The variables move npm's, nvm's, Volta's and Bun's folders; relative
  // values count as unset.
  installNode(home_ + "/nvm", "v22.0.0");
  ToolSearchPlaces moved = fallbacks;
  moved.path = "";
  moved.npmPrefix = "/opt/npm";
  moved.nvmDir = home_ + "/nvm";
  moved.voltaHome = "~/volta";
  moved.bunInstall = "bun";
  EXPECT_EQ(toolFolders(moved),
            (std::vector<std::string>{home_ + "/.local/bin", "/opt/npm/bin", home_ + "/.npm-global/bin",
                                      home_ + "/nvm/versions/node/v22.0.0/bin", home_ + "/volta/bin",
                                      home_ + "/.bun/bin", "/home/linuxbrew/.linuxbrew/bin", home_ + "/.linuxbrew/bin",
                                      "/usr/local/bin", "/usr/bin"}));

  // No npm prefix anywhere, no nvm: those folders are left out.
  ToolSearchPlaces bare;
  bare.home = dir_.path().string() + "/empty";
  EXPECT_EQ(toolFolders(bare).size(), 8u);
  EXPECT_EQ(toolFolders(bare)[1], bare.home + "/.npm-global/bin");
}

TEST_F(ToolFolders, FollowsNvmsDefaultAlias) {
  const std::string nvm = home_ + "/.nvm";
  for (const char* version : {"v18.19.0", "v20.1.0", "v20.11.1", "v9.0.0"}) installNode(nvm, version);
  // A version folder without a node in it is not a version.
  fs::create_directories(nvm + "/versions/node/v24.0.0/bin");
  write(nvm + "/alias/lts/*", "lts/hydrogen\n");
  write(nvm + "/alias/lts/hydrogen", "v18.19.0\n");
  write(nvm + "/alias/loop", "loop\n");
  struct Case {
    std::optional<std::string> alias;  // alias/default; none: no such file
    std::string version;
  };
  const std::vector<Case> cases = {
      {"v20.1.0", "v20.1.0"},   {"20.1.0\n", "v20.1.0"}, {"20", "v20.11.1"},   {"v20.1", "v20.1.0"},
      {"9", "v9.0.0"},          {"lts/*", "v18.19.0"},   {"node", "v20.11.1"}, {"stable", "v20.11.1"},
      {std::nullopt, "v20.11.1"}, {"", "v20.11.1"},      {"16", "v20.11.1"},   {"loop", "v20.11.1"},
      {"../../etc/passwd", "v20.11.1"},
  };
  for (const Case& c : cases) {
    fs::remove(nvm + "/alias/default");
    if (c.alias) write(nvm + "/alias/default", *c.alias);
    EXPECT_EQ(nvmDefaultBin(nvm), nvm + "/versions/node/" + c.version + "/bin") << c.alias.value_or("(none)");
  }
  EXPECT_EQ(nvmDefaultBin(home_ + "/no-nvm"), std::nullopt);
}

// A fake tool in every searched folder the test may write: each read finds
// the first one left, and once it is gone the next.
TEST_F(ToolFolders, ToolsAreFoundInTheDocumentedOrder) {
  const std::string root = dir_.path().string();
  ToolSearchPlaces places;
  places.home = home_;
  places.path = root + "/path-a:" + root + "/path-b";
  write(home_ + "/.npmrc", "prefix=~/npm\n");
  installNode(home_ + "/.nvm", "v20.11.1");
  const std::vector<std::string> folders = toolFolders(places);

  std::vector<std::string> faked;
  for (const std::string& folder : folders) {
    if (!folder.starts_with(root + "/")) continue;
    installClaude(folder, "t" + std::to_string(faked.size()));
    faked.push_back(folder);
  }
  ASSERT_EQ(faked.size(), 9u);  // 2 on PATH, 7 in the home folder

  ReadOptions options;
  options.home = home_;
  options.toolFolders = folders;
  options.timeLimit = 10s;
  for (size_t i = 0; i < faked.size(); ++i) {
    EXPECT_EQ(read(Provider::claude, options).title, "Claude T" + std::to_string(i)) << faked[i];
    fs::remove(faked[i] + "/claude");
  }
}

// `#!/usr/bin/env node`: the tool runs only on the `node` beside it, which
// must come before any other on its PATH (here a real one may sit in
// /usr/bin). Found by the default search, from this process's environment.
TEST_F(ToolFolders, NodeToolRunsOnTheNodeBesideIt) {
  const std::string bin = home_ + "/.nvm/versions/node/v20.11.1/bin";
  // The fake node runs its script with the shell, which reads the shebang
  // line as a comment; a real node would fail on it.
  write(bin + "/node", "#!/bin/sh\nscript=\"$1\"; shift\nexec /bin/sh \"$script\" \"$@\"\n", 0755);
  write(bin + "/claude",
        "#!/usr/bin/env node\n[ \"$*\" = 'auth status' ] || exit 1\n"
        "printf '%s\\n' '{\"loggedIn\":true,\"authMethod\":\"claude.ai\",\"subscriptionType\":\"beside\"}'\n",
        0755);
  ScopedVariables variables({{"PATH", dir_.path().string() + "/nothing"},
                             {"NVM_DIR", std::nullopt},
                             {"NPM_CONFIG_PREFIX", std::nullopt},
                             {"npm_config_prefix", std::nullopt},
                             {"VOLTA_HOME", std::nullopt},
                             {"BUN_INSTALL", std::nullopt}});
  ReadOptions options;
  options.home = home_;
  options.codexAppPath = home_ + "/none";
  options.timeLimit = 10s;
  EXPECT_EQ(read(Provider::claude, options), (Status{"Claude Beside", "beside"}));

  // Without it nothing is found, and the folders searched say where.
  fs::remove_all(home_ + "/.nvm");
  const Status missing = read(Provider::claude, options);
  EXPECT_EQ(missing.title, "Tool unavailable");
  EXPECT_EQ(missing.searchedFolders, toolFolders(ToolSearchPlaces::fromEnvironment(home_)));
  EXPECT_EQ(missing.searchedFolders.front(), dir_.path().string() + "/nothing");
}

}  // namespace
}  // namespace tq::plans
