// `tallyquill account` against the test service and the session's keyring,
// run in this process so that it can be pointed at them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QProcess>
#include <QSettings>

#include "app/account_command.h"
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
    AccountCommandOptions command;
    command.disconnect = disconnect;
    command.account = options();
    command.out = ::open_memstream(&outText, &outSize);
    command.err = ::open_memstream(&errText, &errSize);
    Printed printed;
    printed.status = accountCommand(command);
    std::fclose(command.out);
    std::fclose(command.err);
    printed.out.assign(outText, outSize);
    printed.err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return printed;
  }

  // The built program, in this test's session (its keyring and settings).
  Printed runBuilt(const QStringList& arguments) {
    QProcess program;
    program.start(QStringLiteral(TQ_TALLYQUILL_PATH), arguments);
    // The test service answers from this event loop, so it must keep turning.
    EXPECT_TRUE(testing_account::waitFor([&] { return program.state() == QProcess::NotRunning; }));
    Printed printed;
    printed.out = program.readAllStandardOutput().toStdString();
    printed.err = program.readAllStandardError().toStdString();
    printed.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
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
  // The expired sign-in is gone from the keyring too, before the command ends.
  EXPECT_FALSE(keyringItem(settings()));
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
  EXPECT_FALSE(keyringItem(settings()));

  printed = run(true);
  EXPECT_EQ(printed.out, "No account connected.\n");
  EXPECT_EQ(printed.status, 0);
}

// The built program finds the sign-in under the build's own keyring item.
// The test service's certificate is one the system does not trust, and the
// program offers no way to trust it: no status can be read, and no request
// reaches the service; signing out still forgets the sign-in.
TEST_F(AccountCommand, BuiltProgramUsesTheSessionKeyringAndTrustsOnlyTheSystem) {
  const AccountSettings build = AccountSettings::load(nullptr);
  storeRefreshToken(build, QStringLiteral("refresh-built"));
  QSettings user(QStringLiteral("Tallyquill"), QStringLiteral("Tallyquill"));
  user.setValue(AccountSettings::kServiceUrlKey, service.origin() + "/account/");
  user.setValue(AccountSettings::kIdentityHostSuffixKey, QStringLiteral("127.0.0.1"));
  user.setValue(AccountSettings::kApiHostSuffixKey, QStringLiteral("127.0.0.1"));
  user.sync();

  Printed printed = runBuilt({"account"});
  EXPECT_EQ(printed.out, "Connected to Tallyquill\n");
  EXPECT_EQ(printed.err.rfind("tallyquill: error: ", 0), 0u) << printed.err;
  EXPECT_EQ(printed.err.find("refresh-built"), std::string::npos);
  EXPECT_EQ(printed.status, 1);

  printed = runBuilt({"account", "disconnect"});
  EXPECT_EQ(printed.out, "Disconnected.\n");
  EXPECT_EQ(printed.status, 0);
  EXPECT_FALSE(keyringItem(build));

  printed = runBuilt({"account"});
  EXPECT_EQ(printed.out, "No account connected.\n");
  EXPECT_EQ(printed.err, "");
  EXPECT_EQ(printed.status, 0);
  EXPECT_TRUE(service.requests.empty());
  for (const char* key : {AccountSettings::kServiceUrlKey, AccountSettings::kIdentityHostSuffixKey,
                          AccountSettings::kApiHostSuffixKey}) {
    user.remove(QLatin1String(key));
  }
}

}  // namespace
}  // namespace tq
