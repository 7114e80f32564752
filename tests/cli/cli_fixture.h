// One test's surroundings for running tallyquill: a temporary folder that
// serves as home, a ledger path inside it, and a fixed environment (UTC, US
// English) so that every output is the same on every machine.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tests/cli/corpus.h"
#include "tests/receipts/store_fixture.h"

namespace tq::cli_test {

struct CliHome {
  testing_store::TempDir dir;
  fs::path ledger = dir.path() / "data" / "receipts.json";

  // A --store outside the standard place must have its folder already.
  CliHome() { fs::create_directories(ledger.parent_path()); }

  // Log roots as given; nothing else of the caller's environment leaks in,
  // so the user's own logs and ledger are never touched.
  std::map<std::string, std::string> environment(const fs::path& codex, const fs::path& claude) const {
    return {
        {"HOME", (dir.path() / "home").string()},
        {"XDG_DATA_HOME", (dir.path() / "xdg").string()},
        {"CODEX_HOME", codex.string()},
        {"CLAUDE_CONFIG_DIR", claude.string()},
        {"PATH", "/usr/bin:/bin"},
        {"TZ", "UTC"},
        {"LANG", "en_US.UTF-8"},
        {"LC_ALL", "en_US.UTF-8"},
    };
  }
  std::map<std::string, std::string> environment(const fs::path& corpus) const {
    return environment(corpus / "codex", corpus / "claude");
  }

  // `tallyquill receipts --json --all` on this home's ledger.
  std::vector<std::string> importArguments() const {
    return {"receipts", "--json", "--all", "--store", ledger.string()};
  }
};

// "YYYY-MM-DDTHH:MM:SSZ" `ago` seconds before now, for logs that must be of today.
inline std::string stampAgo(int ago) {
  const std::time_t t = std::time(nullptr) - ago;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return text;
}

// A fixture whose tests skip when the shared corpus cannot be generated.
class CorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    const std::optional<fs::path>& root = smallCorpus(&why);
    if (!root) GTEST_SKIP() << why;
    corpus = *root;
    auto read = readCorpusTotals(corpus / "corpus-totals.json");
    ASSERT_TRUE(read.has_value()) << "unreadable corpus-totals.json";
    totals = *read;
  }

  fs::path corpus;
  CorpusTotals totals;
  CliHome home;
};

}  // namespace tq::cli_test
