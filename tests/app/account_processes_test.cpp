// One sign-in shared by two real processes: this one (the tray's
// connection) and account_peer (the terminal's `tallyquill account`, or a
// second long-lived connection), with the session's keyring, one settings
// file and the standard account lock.
#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <cmath>
#include <set>

#include "app/account_connection.h"
#include "app/session_lock.h"
#include "core/support/file_lock.h"
#include "tests/app/account_test_support.h"
#include "tests/app/test_receipts.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using testing_account::AccountFixture;
using testing_account::keyringItem;
using testing_account::kOnboarded;
using testing_account::prompts;
using testing_account::waitFor;

// The other process. Its answers are read while this process's event loop
// turns, since the test service answers from it.
class Peer {
 public:
  Peer(const QString& origin, const QString& name, const QString& settingsFile) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(TQ_ACCOUNT_PEER_PATH), {origin, name, settingsFile});
    EXPECT_TRUE(process_.waitForStarted());
  }
  ~Peer() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(10000)) process_.kill();
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Sends a command; answer() waits for what it says.
  void tell(const std::string& command) { process_.write(QByteArray::fromStdString(command) + '\n'); }
  std::string answer() {
    EXPECT_TRUE(waitFor([&] { return process_.canReadLine() || process_.state() != QProcess::Running; }));
    return QString::fromUtf8(process_.readLine()).trimmed().toStdString();
  }
  std::string ask(const std::string& command) {
    tell(command);
    return answer();
  }

 private:
  QProcess process_;
};

class AccountProcesses : public AccountFixture {
 protected:
  std::unique_ptr<Peer> peer() {
    return std::make_unique<Peer>(service.origin(), name(), defaults.fileName());
  }
  std::string at() const { return std::to_string(static_cast<int64_t>(std::floor(unixFromInstant(now)))); }
  // Whole seconds, so that both processes keep the same time.
  void advance(double seconds) { now = instantFromUnix(std::floor(unixFromInstant(now)) + seconds); }
};

// `tallyquill account disconnect` in a terminal: the tray shows the
// signed-out state after its next account step, with no message, and sends
// nothing more, whether that step only looks at the keyring or would start
// an exchange.
TEST_F(AccountProcesses, SignOutInTheTerminalReachesTheTrayWithinOneStep) {
  const struct {
    const char* name;
    double stepAfter;  // seconds since the tray's last exchange
  } cases[] = {{"between exchanges", 5}, {"an exchange due", 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.requests.clear();
    service.uploads.clear();
    auto tray = signedIn();
    ASSERT_TRUE(syncNow(*tray, prompts(2, kOnboarded + 60), true));
    ASSERT_TRUE(tray->status());
    ASSERT_EQ(service.uploads.size(), 1u);
    auto terminal = peer();

    EXPECT_EQ(terminal->ask("account " + at() + " disconnect"), "exit=0 Disconnected.|");
    const auto revokes = service.requestsTo("/identity/oauth2/revoke");
    ASSERT_EQ(revokes.size(), 1u);
    EXPECT_EQ(revokes.front().form().queryItemValue("token"), QStringLiteral("refresh-stored"));
    EXPECT_FALSE(keyringItem(settings()));
    const size_t sent = service.requests.size();

    advance(c.stepAfter);
    tray->sync(std::make_shared<const std::vector<Receipt>>(prompts(3, kOnboarded + 60)), true);
    EXPECT_TRUE(waitFor([&] { return !tray->connected() && !tray->busy(); }));
    EXPECT_TRUE(tray->message().isNull());
    EXPECT_FALSE(tray->status());
    advance(15);
    EXPECT_FALSE(tray->sync(std::make_shared<const std::vector<Receipt>>(prompts(3, kOnboarded + 60)), true));
    EXPECT_EQ(service.requests.size(), sent);
    EXPECT_FALSE(keyringItem(settings()));
  }
}

// The service voids a refresh token once it has handed out its successor.
// The terminal and the tray refresh in turn, at the same moment, several
// times: each takes the other's latest token, and neither is signed out.
TEST_F(AccountProcesses, BothStaySignedInWhileTheServiceVoidsRotatedTokens) {
  service.rotateRefreshTokens = true;
  auto tray = signedIn();
  auto terminal = peer();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    advance(15);
    terminal->tell("account " + at());
    ASSERT_TRUE(tray->sync(std::make_shared<const std::vector<Receipt>>(), std::nullopt));
    EXPECT_EQ(terminal->answer(), "exit=0 Connected to Tallyquill|0 prompts counted|");
    ASSERT_TRUE(waitFor([&] { return !tray->busy(); }));
    EXPECT_TRUE(tray->connected());
    EXPECT_TRUE(tray->message().isNull());
  }
  // Each terminal run refreshed, and the tray after each of them; the
  // keyring holds the one token the service still takes.
  EXPECT_GE(service.requestsTo("/identity/oauth2/token").size(), 8u);
  const std::optional<std::string> stored = keyringItem(settings());
  ASSERT_TRUE(stored);
  EXPECT_EQ(service.validRefreshTokens, std::set<QString>{QString::fromStdString(*stored)});
}

// Two connections that upload at the same moments, as a tray and a second
// tray of another session of the same user would: every hash goes out once,
// and so does the day's digest.
TEST_F(AccountProcesses, TwoProcessesNeverSendAHashOrADigestTwice) {
  service.dailyEmailDue = static_cast<int64_t>(std::floor(unixFromInstant(now))) + 600;
  auto tray = signedIn();
  auto other = peer();
  const std::vector<Receipt> receipts = prompts(30, kOnboarded + 60);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    advance(15);
    other->tell("sync " + at() + " 30 " + std::to_string(static_cast<int64_t>(kOnboarded + 60)) + " 1");
    ASSERT_TRUE(tray->sync(std::make_shared<const std::vector<Receipt>>(receipts), true));
    EXPECT_EQ(other->answer(), "started=1 connected=1 message=");
    ASSERT_TRUE(waitFor([&] { return !tray->busy(); }));
    EXPECT_TRUE(tray->message().isNull());
  }
  std::vector<std::string> sent;
  for (const auto& upload : service.uploads) sent.insert(sent.end(), upload.begin(), upload.end());
  std::sort(sent.begin(), sent.end());
  std::vector<std::string> expected = testing_account::hashesOf(receipts);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(service.requestsTo("/api/daily-email/snapshot").size(), 1u);
}

// Another process holds the account lock (here an flock of this test's
// own, which excludes the connection as another process's would): the
// exchange sends nothing while it waits, gives up after its patience with
// the retry message, and goes ahead as soon as the lock is let go.
TEST_F(AccountProcesses, ExchangeWaitsForTheLockOfAnotherProcess) {
  std::optional<FileLock> held = std::move(FileLock::acquire(SessionLock::standardPath())).value();
  AccountOptions options = this->options();
  options.sessionLockPatience = 300ms;
  auto account = signedIn(options);
  ASSERT_TRUE(syncNow(*account, {}));
  EXPECT_EQ(account->message(), QString::fromUtf8("Usage hasn’t synced yet. Tallyquill will retry."));
  EXPECT_TRUE(account->connected());
  EXPECT_TRUE(service.requests.empty());

  account = signedIn();
  ASSERT_TRUE(account->sync(std::make_shared<const std::vector<Receipt>>(), std::nullopt));
  QTest::qWait(300);
  EXPECT_TRUE(service.requests.empty());
  held.reset();
  ASSERT_TRUE(waitFor([&] { return !account->busy(); }));
  EXPECT_TRUE(account->message().isNull());
  EXPECT_TRUE(account->status());
}

}  // namespace
}  // namespace tq
