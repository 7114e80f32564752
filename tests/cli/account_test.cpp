// The account commands where no keyring can be reached (the account tests in
// tests/app run them against a real keyring and service).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"

namespace tq::cli_test {
namespace {

// Without a session bus there is no keyring to find a sign-in in: the
// account commands say so, succeed, and never wait for one.
TEST(CliAccount, WithoutAKeyringNoAccountIsConnected) {
  CliHome home;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"account"}, {"account", "disconnect"}}) {
    CliRun run = runTallyquill(args, home.environment(home.dir.path() / "nothing"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "No account connected.\n");
    EXPECT_EQ(run.err,
              "tallyquill: note: the desktop keyring is locked or not running, so a stored sign-in cannot be read.\n");
  }
  CliRun wrong = runTallyquill({"account", "connect"}, home.environment(home.dir.path() / "nothing"));
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.out, "");
}

}  // namespace
}  // namespace tq::cli_test
