// `tallyquill account` against the test service and the session's keyring,
// run in this process so that it can be pointed at them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/commands.h"
#include "tests/app/account_test_support.h"

namespace tq {
namespace {

using testing_account::AccountFixture;
using testing_account::keyringItem;
using testing_account::LockedKeyring;
using testing_account::Reply;
using testing_account::storeRefreshToken;

struct Printed {
  std::string out;
  std::string err;
  int status = -1;
};

class AccountCommand : public AccountFixture {
 protected:
  Printed run(bool disconnect = false) {
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0, errSize = 0;
    cli::AccountCommandOptions command;
    command.disconnect = disconnect;
    command.account = options();
    command.out = ::open_memstream(&outText, &outSize);
    command.err = ::open_memstream(&errText, &errSize);
    Printed printed;
    printed.status = cli::accountCommand(command);
    std::fclose(command.out);
    std::fclose(command.err);
    printed.out.assign(outText, outSize);
    printed.err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return printed;
  }

  void storeSignIn() {
    service.validRefreshTokens.insert(QStringLiteral("refresh-stored"));
    storeRefreshToken(settings(), QStringLiteral("refresh-stored"));
  }
};

TEST_F(AccountCommand, PrintsTheAccountStatus) {
  const struct {
    const char* name;
    bool onboarded;
    std::optional<Reply> accountReply;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {"onboarded", true, std::nullopt, "Connected to Tallyquill\n1234 prompts counted\n", "", 0},
      {"setup unfinished", false, std::nullopt,
       "Connected to Tallyquill\nFinish setup in your web account to sync usage.\n", "", 0},
      {"status unreadable", true, Reply::failure(500), "Connected to Tallyquill\n",
       "tallyquill: error: Tallyquill couldn’t open your account. Try again shortly.\n", 1},
      {"sign-in expired", true, Reply::failure(401), "No account connected.\n",
       "tallyquill: error: Your session expired. Connect your account again.\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.overrides.clear();
    if (c.accountReply) service.replyTo("/api/account", *c.accountReply);
    service.onboarded = c.onboarded;
    service.totalPrompts = 1234;
    storeSignIn();
    const Printed printed = run();
    EXPECT_EQ(printed.out, c.out);
    EXPECT_EQ(printed.err, c.err);
    EXPECT_EQ(printed.status, c.status);
  }
  // The expired sign-in is gone from the keyring too.
  EXPECT_TRUE(testing_account::waitFor([&] { return !keyringItem(settings()); }));
}

TEST_F(AccountCommand, WithoutASignInOrAnOpenKeyringNothingIsConnected) {
  Printed printed = run();
  EXPECT_EQ(printed.out, "No account connected.\n");
  EXPECT_EQ(printed.err, "");
  EXPECT_EQ(printed.status, 0);

  storeSignIn();
  {
    LockedKeyring locked;
    printed = run();
  }
  EXPECT_EQ(printed.out, "No account connected.\n");
  EXPECT_EQ(printed.err,
            "tallyquill: note: the desktop keyring is locked or not running, so a stored sign-in cannot be read.\n");
  EXPECT_EQ(printed.status, 0);
  EXPECT_TRUE(service.requests.empty());
}

TEST_F(AccountCommand, DisconnectRevokesAndForgets) {
  storeSignIn();
  Printed printed = run(true);
  EXPECT_EQ(printed.out, "Disconnected.\n");
  EXPECT_EQ(printed.err, "");
  EXPECT_EQ(printed.status, 0);
  ASSERT_EQ(service.requestsTo("/identity/oauth2/revoke").size(), 1u);
  EXPECT_FALSE(service.validRefreshTokens.count(QStringLiteral("refresh-stored")));
  EXPECT_TRUE(testing_account::waitFor([&] { return !keyringItem(settings()); }));

  printed = run(true);
  EXPECT_EQ(printed.out, "No account connected.\n");
  EXPECT_EQ(printed.status, 0);
}

}  // namespace
}  // namespace tq
