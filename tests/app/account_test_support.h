// What the account tests share: a scratch settings file, a clock the test
// moves by hand, the keyring seen directly through libsecret, and a browser
// that follows the sign-in page of the test service and hands the callback
// back.
#pragma once

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QSslConfiguration>
#include <QtCore/qtestsupport_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account_connection.h"
#include "app/secret_store.h"
#include "tests/app/test_service.h"
#include "tests/temp_dir.h"

namespace tq::testing_account {

using testing_service::Reply;
using testing_service::Request;
using testing_service::TestService;

// Long enough for a loaded machine; a failure reports instead of hanging.
inline bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 15000); }

// The refresh token item as the Secret Service holds it, read without
// QtKeychain: its items carry our keyring account as "user" and our keyring
// service as "server". None when there is no such item.
std::optional<std::string> keyringItem(const AccountSettings& settings);

// Locks the default collection; the returned guard unlocks it again the way
// a desktop session does at login (gnome-keyring-daemon --unlock).
class LockedKeyring {
 public:
  LockedKeyring();
  ~LockedKeyring();
  LockedKeyring(const LockedKeyring&) = delete;
  LockedKeyring& operator=(const LockedKeyring&) = delete;
};

// Stores `token` the way a finished sign-in does.
inline void storeRefreshToken(const AccountSettings& settings, const QString& token) {
  SecretStore store(settings.keyringService(), settings.keyringAccount());
  std::optional<bool> saved;
  store.write(token, [&](bool ok) { saved = ok; });
  ASSERT_TRUE(waitFor([&] { return saved.has_value(); }));
  ASSERT_TRUE(*saved);
}

// Plays the user's browser on the sign-in page: fetches the authorization
// URL from the test service, takes the callback URL it redirects to, lets the
// test change it, and hands it back.
class Browser {
 public:
  enum class Delivery {
    direct,     // handleCallback on the connection
    handOver,   // a second `tallyquill <url>` process, through the local socket
    nothing,    // the user never finishes
  };

  Delivery delivery = Delivery::direct;
  std::function<QString(QString)> tamper;  // changes the callback before it is handed back
  AccountConnection* account = nullptr;    // for Delivery::direct
  std::vector<QUrl> opened;
  std::optional<QString> delivered;
  QProcess secondStart;

  std::function<bool(const QUrl&)> opener() {
    return [this](const QUrl& url) {
      opened.push_back(url);
      if (delivery != Delivery::nothing) follow(url);
      return true;
    };
  }

 private:
  void follow(const QUrl& url) {
    TestService::followSignIn(network_, url, [this](QString callback) {
      if (tamper) callback = tamper(callback);
      delivered = callback;
      if (delivery == Delivery::direct) {
        account->handleCallback(callback);
      } else {
        secondStart.setProgram(QStringLiteral(TQ_TALLYQUILL_PATH));
        secondStart.setArguments({callback});
        secondStart.start();
      }
    });
  }

  QNetworkAccessManager network_;
};

// One test's world: the service, a settings file of its own, a clock.
class AccountFixture : public ::testing::Test {
 protected:
  AccountFixture();

  // Options for a connection to `service`, with a keyring item and callback
  // scheme of this test's own.
  AccountOptions options();
  // A connection that has finished reading the keyring.
  std::unique_ptr<AccountConnection> connection(AccountOptions options);
  std::unique_ptr<AccountConnection> connection() { return connection(options()); }
  // The same, with `browser` as the user's browser on its sign-in page.
  std::unique_ptr<AccountConnection> connection(Browser& browser, AccountOptions options) {
    options.openBrowser = browser.opener();
    auto account = connection(std::move(options));
    browser.account = account.get();
    return account;
  }
  // A connection whose keyring already holds a refresh token the service accepts.
  std::unique_ptr<AccountConnection> signedIn(AccountOptions options);
  std::unique_ptr<AccountConnection> signedIn() { return signedIn(options()); }

  // Starts a sync and waits for its exchange to end; false when none started.
  bool syncNow(AccountConnection& account, const std::vector<Receipt>& receipts,
               std::optional<bool> coverage = std::nullopt);
  // Starts a sign-in and waits until the connection is idle again.
  void signIn(AccountConnection& account);

  AccountSettings settings() const { return service.settings(name_); }
  // What settings() names the keyring item and callback scheme after.
  const QString& name() const { return name_; }

  TestService service;
  testing_files::TempDir dir;
  QSettings defaults;
  Instant now = instantFromUnix(1'735'800'000);  // 2025-01-02 06:40 UTC

 private:
  QString name_;
};

}  // namespace tq::testing_account
