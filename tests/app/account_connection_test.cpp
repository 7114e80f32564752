/*
 * Drives a real AccountConnection against the in-process test service, the session's keyring and
 * the test's settings, with its clock held in the fixture's now. Sign-in tests go through a
 * Browser helper that receives the authorization URL and brings the callback back; sign-out and
 * sync tests mostly begin with signedIn(), which starts from a refresh token already in the
 * keyring. Each test then judges the public state, the keyring item and the requests the service
 * recorded. Service replies, recorded requests, settings and clock carry over between the cases of
 * a looped test, so a loop resets what its checks depend on, or counts over all its cases on
 * purpose.
 */
#include "app/account_connection.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <set>

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "app/app_config.h"
#include "app/single_instance.h"
#include "tests/app/account_test_support.h"
#include "tests/app/test_receipts.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using testing_account::AccountFixture;
using testing_account::Browser;
using testing_account::hashesOf;
using testing_account::kOnboarded;
using testing_account::prompts;
using testing_account::keyringItem;
using testing_account::LockedKeyring;
using testing_account::Reply;
using testing_account::storeRefreshToken;
using testing_account::waitFor;

// These texts are compared with message() in full, typographic apostrophes included, so rewording
// a message in the application means changing it here too.
const QString kUnavailable = QString::fromUtf8("Tallyquill accounts are currently unavailable.");
const QString kIncomplete = QString::fromUtf8("Sign-in didn’t complete. Please try again.");
// Expected both when the keyring refuses the new refresh token and when the token reply contains
// none: either way there is no sign-in that could be kept.
const QString kKeychain =
    QString::fromUtf8("Tallyquill couldn’t save this sign-in. Unlock your login Keychain and try again.");
const QString kSignInFailed = QString::fromUtf8("Tallyquill couldn’t complete sign-in.");
const QString kAccountFailed = QString::fromUtf8("Tallyquill couldn’t open your account. Try again shortly.");
const QString kExpired = QString::fromUtf8("Your session expired. Connect your account again.");
const QString kNotSynced = QString::fromUtf8("Usage hasn’t synced yet. Tallyquill will retry.");
const QString kNoBrowser = QString::fromUtf8("Tallyquill couldn’t open your web browser.");

// The field names of a form body, in the order they were written.
std::vector<std::string> formNames(const QByteArray& body) {
  std::vector<std::string> names;
  // Keeps the written order, which a lookup through QUrlQuery would not check.
  // "client_id=a&code=b" gives client_id, code.
  for (const QByteArray& pair : body.split('&')) names.push_back(pair.left(pair.indexOf('=')).toStdString());
  return names;
}

QString settingsText(QSettings& settings) {
  // Pending changes are written out first, so that the raw file holds what the application has set
  // so far. A file that cannot be opened gives a null string.
  settings.sync();
  QFile file(settings.fileName());
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// --- Sign-in ------------------------------------------------------------------

class AccountSignIn : public AccountFixture {};

// The callback takes the full route here: the opener hands the URL to the Browser, which starts
// the built program with the callback as its argument; that process passes it over the socket to
// instance, whose signal ends in handleCallback().
TEST_F(AccountSignIn, EndToEndThroughTheBrowserAndASecondStart) {
  Browser browser;
  browser.delivery = Browser::Delivery::handOver;
  AccountOptions options = this->options();
  options.openBrowser = browser.opener();
  // The second start knows only the build's own callback scheme.
  options.settings->applicationId = QString::fromUtf8(build::kApplicationId);
  const AccountSettings& settings = *options.settings;
  auto account = connection(options);
  EXPECT_FALSE(account->connected());

  // The running instance's side of the hand-over, as the tray application has it.
  // Its runtime folder is this test's, so no tray the user runs can answer.
  const QString runtime = QString::fromStdString(dir.path().string()) + "/runtime";
  // The folder has to exist before listen(), since the socket is created inside it.
  ASSERT_TRUE(QDir().mkpath(runtime));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_RUNTIME_DIR", runtime);
  browser.secondStart.setProcessEnvironment(environment);
  // The second start has to arrive at this same path from XDG_RUNTIME_DIR and the user id; with
  // any other name it would find no running instance and the sign-in would go on waiting.
  SingleInstance instance(QStringLiteral("%1/tallyquill-%2.socket").arg(runtime).arg(::getuid()));
  ASSERT_TRUE(instance.listen());
  // Only this user may hand a callback over.
  EXPECT_EQ(QFileInfo(instance.serverName()).permissions() &
                (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                 QFile::ExeOther),
            QFile::Permissions());
  // The account is the context object, so Qt drops this connection if the account is destroyed
  // first. A callback is expected as the sole argument; any other argument list is left alone.
  QObject::connect(&instance, &SingleInstance::activated, account.get(), [&](const QStringList& arguments) {
    if (arguments.size() == 1) account->handleCallback(arguments.front());
  });
  service.totalPrompts = 12;
  // Created before the sign-in starts, so the count of 1 further down covers the whole sign-in.
  QSignalSpy connectedSpy(account.get(), &AccountConnection::connectedChanged);

  account->connectAccount();
  EXPECT_TRUE(account->busy());
  ASSERT_TRUE(waitFor([&] { return !account->busy(); }));
  // The account can finish while the second process is still shutting down, and its exit code
  // means something only once it has stopped, hence the second wait.
  ASSERT_TRUE(waitFor([&] { return browser.secondStart.state() == QProcess::NotRunning; }));
  EXPECT_EQ(browser.secondStart.exitCode(), 0) << browser.secondStart.readAllStandardError().toStdString();

  // The authorization URL, item by item.
  ASSERT_EQ(browser.opened.size(), 1u);
  const QUrl authorize = browser.opened.front();
  EXPECT_EQ(authorize.path(), QStringLiteral("/identity/oauth2/authorize"));
  const QUrlQuery query(authorize);
  QStringList names;
  // queryItems() keeps the order of the URL, so the comparison below pins the order of the
  // parameters as well as their names.
  for (const auto& [name, value] : query.queryItems()) names << name;
  EXPECT_EQ(names, (QStringList{"response_type", "client_id", "redirect_uri", "scope", "state", "code_challenge",
                                "code_challenge_method"}));
  // The redirect address is percent-encoded inside the query; FullyDecoded turns it back into
  // plain text for the comparison.
  EXPECT_EQ(query.queryItemValue("redirect_uri", QUrl::FullyDecoded), settings.callbackScheme() + "://oauth/callback");
  EXPECT_EQ(query.queryItemValue("state").size(), 43);

  // The code exchange proves the verifier behind the challenge the service saw.
  const auto exchanges = service.requestsTo("/identity/oauth2/token");
  ASSERT_EQ(exchanges.size(), 1u);
  const auto& exchange = exchanges.front();
  EXPECT_EQ(exchange.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(formNames(exchange.body),
            (std::vector<std::string>{"client_id", "code", "code_verifier", "grant_type", "redirect_uri"}));
  // Compares the raw body: "://" has to be sent as %3A%2F%2F and the slash in the path as %2F,
  // which a decoded comparison would not show.
  EXPECT_TRUE(exchange.body.endsWith("&redirect_uri=" + settings.callbackScheme().toUtf8() + "%3A%2F%2Foauth%2Fcallback"));
  const std::string verifier = exchange.form().queryItemValue("code_verifier").toStdString();
  EXPECT_EQ(QString::fromStdString(codeChallenge(verifier)), service.lastChallenge);
  EXPECT_EQ(query.queryItemValue("code_challenge"), service.lastChallenge);
  EXPECT_EQ(exchange.form().queryItemValue("grant_type"), QStringLiteral("authorization_code"));

  // Signed in: the refresh token in the keyring and nowhere else, the status read.
  const std::optional<std::string> stored = keyringItem(settings);
  // Asserted rather than expected, because the lines below dereference the optional.
  ASSERT_TRUE(stored);
  EXPECT_TRUE(service.validRefreshTokens.count(QString::fromStdString(*stored)));
  EXPECT_TRUE(account->connected());
  EXPECT_EQ(connectedSpy.count(), 1);
  ASSERT_TRUE(account->status());
  EXPECT_EQ(account->status()->totalPrompts, 12);
  EXPECT_EQ(account->statusForViews().toMap().value("totalPrompts").toLongLong(), 12);
  EXPECT_TRUE(account->message().isNull());
  EXPECT_EQ(service.requestsTo("/api/account").size(), 1u);
  // Searches the settings file as text, so the token would be found under whatever key it had been
  // written.
  EXPECT_FALSE(settingsText(defaults).contains(QString::fromStdString(*stored)));

  // A new connection finds the sign-in in the keyring.
  EXPECT_TRUE(connection(options)->connected());
}

// Without $XDG_RUNTIME_DIR the hand-over socket goes into a folder of the
// user's own, mode 0700, in the temporary folder; a folder there that others
// can enter is never used, so a socket planted in it learns no callback.
TEST_F(AccountSignIn, HandOverSocketStaysPrivateWithoutARuntimeFolder) {
  // Stands for the temporary folder of the started program through TMPDIR, so the folder it makes
  // there belongs to this test alone.
  const QString temp = QString::fromStdString(dir.path().string());
  const QString folder = QStringLiteral("%1/tallyquill-%2").arg(temp).arg(::getuid());
  const QString callback = QString::fromUtf8(build::kApplicationId).toLower() + "://oauth/callback?code=c&state=s";
  const auto secondStart = [&] {
    QProcess start;
    // Starts empty instead of copying the system's environment, so that neither XDG_RUNTIME_DIR
    // nor a display setting of the session running the tests reaches the program.
    QProcessEnvironment environment;
    environment.insert("TMPDIR", temp);
    environment.insert("PATH", "/usr/bin:/bin");
    start.setProcessEnvironment(environment);
    start.start(QStringLiteral(TQ_TALLYQUILL_PATH), {callback});
    EXPECT_TRUE(start.waitForFinished(30000));
    // Nobody took the callback, and without a display no tray starts.
    EXPECT_EQ(start.exitCode(), 1);
    EXPECT_TRUE(start.readAllStandardError().contains("no display"));
  };
  // Read and enter rights for group and others. Added to the owner's rights further down they make
  // mode 0755.
  const QFile::Permissions othersMayEnter = QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

  // The first start finds no folder and has to create it; the checks after it look at the mode it
  // chose. The second start, further down, meets a folder that already exists with wider rights.
  secondStart();
  // Adding the two write bits makes the mask cover all six rights of group and others, so an empty
  // result means that the mode grants nothing outside the owner.
  EXPECT_EQ(QFileInfo(folder).permissions() & (othersMayEnter | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());
  EXPECT_TRUE(QFileInfo(folder).isDir());

  ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | othersMayEnter));
  QLocalServer planted;
  // Listens under the name the program would use in that folder. Had the program accepted the
  // folder, it would have connected here and handed over the callback.
  ASSERT_TRUE(planted.listen(QStringLiteral("%1/tallyquill-%2.socket").arg(folder).arg(::getuid())));
  secondStart();
  // A timeout of 0 is enough: the started program has already ended, so a connection from it would
  // be waiting in the queue by now.
  EXPECT_FALSE(planted.waitForNewConnection(0));
}

// These callbacks have the right scheme, host and path, so they are taken as the answer to the
// waiting sign-in. When state or code is wrong the sign-in ends with a message instead of waiting
// on, unlike the foreign URLs of the next test.
TEST_F(AccountSignIn, CallbackIsCheckedAgainstTheWaitingSignIn) {
  const auto replace = [](const char* from, const char* to) {
    return [=](QString url) { return url.replace(QString::fromUtf8(from), QString::fromUtf8(to)); };
  };
  // The edits act on the text of the callback. "state=S" becomes "state=forgedS"; "?code=C"
  // becomes "?state=forged&code=C", which leaves the genuine state as a second one that must not
  // rescue it; "code=code-1" becomes "code=&x=code-1", a code that is present but empty. The
  // scheme in capitals has to pass, because URL schemes ignore case.
  const struct {
    const char* name;
    std::function<QString(QString)> tamper;
    bool connected;
  } cases[] = {
      {"as given", nullptr, true},
      {"upper-case scheme", [](QString url) { return url.left(url.indexOf(':')).toUpper() + url.mid(url.indexOf(':')); },
       true},
      {"other state", replace("state=", "state=forged"), false},
      {"forged state first", replace("?code=", "?state=forged&code="), false},
      {"no code", replace("code=", "nocode="), false},
      {"empty code", replace("code=code-", "code=&x=code-"), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Browser browser;
    browser.tamper = c.tamper;
    AccountOptions options = this->options();
    options.settings->applicationId += QString::number(++n);  // a keyring item per case
    auto account = connection(browser, options);
    signIn(*account);
    // Without this check a rejected case could pass merely because no callback ever arrived.
    ASSERT_TRUE(browser.delivered);
    EXPECT_EQ(account->connected(), c.connected);
    EXPECT_EQ(keyringItem(*options.settings).has_value(), c.connected);
    EXPECT_EQ(account->message(), c.connected ? QString() : kIncomplete);
    EXPECT_FALSE(account->busy());
    EXPECT_FALSE(account->waitingForBrowser());
  }
}

// Whatever reaches the hand-over while the browser is out (another program's
// URL, a callback of another scheme or host, junk) is dropped; the sign-in
// goes on waiting for its own callback.
TEST_F(AccountSignIn, WaitingSignInTakesOnlyItsOwnCallback) {
  Browser browser;
  AccountOptions options = this->options();
  auto account = connection(browser, options);
  const QString scheme = settings().callbackScheme();
  int taken = 0;
  int tried = 0;
  // The hook runs when the browser is about to deliver, which is just when the sign-in is waiting.
  // It offers the junk directly and then returns the genuine callback unchanged, so the same
  // sign-in must still be able to finish.
  browser.tamper = [&](QString callback) {
    const QString query = callback.mid(callback.indexOf('?'));
    // Each entry differs from the genuine callback in one respect, such as scheme, host, path, a
    // missing query, an added fragment or excessive length, or is no URL at all. Most carry the
    // real code and state, so a match on the query alone would accept them.
    const QString junk[] = {
        "https://oauth/callback" + query,
        "otherapp://oauth/callback" + query,
        scheme + "://evil/callback" + query,
        scheme + "://oauth/callback/more" + query,
        scheme + "://oauth/callback",
        callback + "#fragment",
        callback + QString(9000, 'a'),
        "--help",
        QString(),
    };
    for (const QString& url : junk) {
      ++tried;
      if (account->handleCallback(url)) ++taken;
      // Shortened so that a failure does not print the entry with its 9000 extra characters.
      EXPECT_TRUE(account->waitingForBrowser()) << url.left(80).toStdString();
    }
    return callback;
  };
  signIn(*account);
  // Shows that the hook ran and went through the whole list; the number has to follow when an
  // entry is added to junk or removed.
  EXPECT_EQ(tried, 9);
  EXPECT_EQ(taken, 0);
  EXPECT_TRUE(account->connected());
  EXPECT_TRUE(account->message().isNull());
  EXPECT_EQ(service.requestsTo("/identity/oauth2/token").size(), 1u);
}

TEST_F(AccountSignIn, WaitingEndsWithoutAMessageWhenTheUserGivesUp) {
  // The 10 minute limits are far longer than the test runs, so those cases end for their own
  // reason; only the 50 ms case ends by its limit.
  const struct {
    const char* name;
    std::chrono::milliseconds limit;
    bool cancel;
    bool browserStarts;
    QString message;
  } cases[] = {
      {"cancelled in the view", 10min, true, true, QString()},
      {"sign-in limit reached", 50ms, false, true, QString()},
      {"no browser", 10min, false, false, kNoBrowser},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountOptions options = this->options();
    options.signInTimeout = c.limit;
    int opened = 0;
    // Opens nothing and counts the calls. Returning false reports that no browser could be
    // started, which has to end the sign-in at once instead of leaving it waiting.
    options.openBrowser = [&](const QUrl&) {
      ++opened;
      return c.browserStarts;
    };
    auto account = connection(options);
    account->connectAccount();
    if (c.cancel) {
      // The browser is opened after the service's configuration has been fetched, so
      // waitingForBrowser() turns true some time after connectAccount() has returned.
      ASSERT_TRUE(waitFor([&] { return account->waitingForBrowser(); }));
      // Nothing else starts while the sign-in waits.
      account->connectAccount();
      // Ignored while busy: busy() stays true, and the count after the loop shows that no revoke
      // went out. Giving up a waiting sign-in is the task of cancelSignIn().
      account->disconnectAccount();
      EXPECT_EQ(opened, 1);
      EXPECT_TRUE(account->busy());
      account->cancelSignIn();
    }
    ASSERT_TRUE(waitFor([&] { return !account->busy(); }));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(account->message(), c.message);
    EXPECT_FALSE(account->waitingForBrowser());
    EXPECT_FALSE(account->connected());
    // A late callback finds nobody waiting.
    EXPECT_FALSE(account->handleCallback(settings().callbackUrl().toString() + "?code=c&state=s"));
  }
  // The recorded requests are not cleared between the cases, so these two checks cover all three
  // of them.
  EXPECT_TRUE(service.requestsTo("/identity/oauth2/token").empty());
  EXPECT_TRUE(service.requestsTo("/identity/oauth2/revoke").empty());
}

TEST_F(AccountSignIn, TokenEndpointFailuresLeaveNoSignIn) {
  // The service's own port under another host name: a redirect that was followed would still
  // arrive at the test service and show up in its requests.
  const QString elsewhere = QStringLiteral("https://localhost:%1/elsewhere").arg(QUrl(service.origin()).port());
  // The huge body is 3 << 20, or 3,145,728, spaces followed by "{}". Leading spaces are valid
  // JSON, so it is the size that has to be refused, not the syntax. The last case has no canned
  // reply: the service answers normally but leaves out the refresh token.
  const struct {
    const char* name;
    std::optional<Reply> reply;
    bool giveRefreshToken;
    QString message;
  } cases[] = {
      {"server error", Reply::failure(500), true, kSignInFailed},
      {"refused code", Reply::failure(400), true, kSignInFailed},
      {"no reply in time", Reply::silence(), true, kSignInFailed},
      {"closed mid-reply", Reply::cutOff(), true, kSignInFailed},
      {"huge body", Reply::json(QByteArray(3 << 20, ' ') + "{}"), true, kSignInFailed},
      {"redirect to another host", Reply::redirect(elsewhere), true, kSignInFailed},
      {"not JSON", Reply::page("<html>sign in</html>"), true, QString::fromUtf8("The service’s reply couldn’t be read.")},
      {"no refresh token", std::nullopt, false, kKeychain},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.overrides.clear();
    if (c.reply) service.replyTo("/identity/oauth2/token", *c.reply);
    service.giveRefreshToken = c.giveRefreshToken;
    Browser browser;
    AccountOptions options = this->options();
    // Gives every case its own keyring item, so that one case cannot find what another has left.
    options.settings->applicationId += QString::number(++n);
    // Bounds the case in which the service stays silent; the other cases fail as soon as their
    // reply is in.
    options.tokenTimeout = 300ms;
    auto account = connection(browser, options);
    signIn(*account);
    EXPECT_EQ(account->message(), c.message);
    EXPECT_FALSE(account->connected());
    EXPECT_FALSE(keyringItem(*options.settings));
    EXPECT_FALSE(account->busy());
  }
  // Checked once for all the cases: no redirect was followed, and no failed exchange went on to
  // read the account.
  EXPECT_TRUE(service.requestsTo("/elsewhere").empty());
  EXPECT_TRUE(service.requestsTo("/api/account").empty());
}

TEST_F(AccountSignIn, StatusReadFailureKeepsTheSignIn) {
  // The token exchange still works and its result is stored before the account is read, so the
  // failure costs the status and shows a message but leaves the sign-in in place.
  service.replyTo("/api/account", Reply::failure(500));
  Browser browser;
  AccountOptions options = this->options();
  auto account = connection(browser, options);
  signIn(*account);
  EXPECT_TRUE(account->connected());
  EXPECT_TRUE(keyringItem(settings()));
  EXPECT_FALSE(account->status());
  EXPECT_EQ(account->message(), kAccountFailed);
}

TEST_F(AccountSignIn, BrokenConfigurationMakesAccountsUnavailable) {
  const QString origin = service.origin();
  // reachesService tells whether the service records a request at all. A broken configuration is
  // noticed after it has been fetched; an absent or plain http service address is refused before
  // anything is sent, and an unknown certificate stops the connection before a request gets
  // through.
  const struct {
    const char* name;
    std::function<void(AccountOptions&)> setUp;
    bool reachesService;
    std::optional<QString> message;  // none: the system's own words
  } cases[] = {
      {"auth over http",
       [&](AccountOptions&) {
         service.configJson = QStringLiteral(R"({"auth":"http://127.0.0.1/identity/","api":"%1/api/","macClient":"c"})")
                                  .arg(origin)
                                  .toUtf8();
       },
       true, kUnavailable},
      {"auth on a foreign host",
       [&](AccountOptions&) {
         service.configJson =
             QStringLiteral(R"({"auth":"https://signin.example/","api":"%1/api/","macClient":"c"})").arg(origin).toUtf8();
       },
       true, kUnavailable},
      {"api on a foreign host",
       [&](AccountOptions&) {
         service.configJson =
             QStringLiteral(R"({"auth":"%1/identity/","api":"https://api.example/","macClient":"c"})").arg(origin).toUtf8();
       },
       true, kUnavailable},
      {"not found", [&](AccountOptions&) { service.replyTo("/account/config.json", Reply::failure(404)); }, true,
       kUnavailable},
      {"malformed", [&](AccountOptions&) { service.replyTo("/account/config.json", Reply::malformed()); }, true,
       kUnavailable},
      {"no service in this build", [](AccountOptions& o) { o.settings->serviceUrl.clear(); }, false, kUnavailable},
      {"service over http",
       [](AccountOptions& o) { o.settings->serviceUrl.replace(QStringLiteral("https:"), QStringLiteral("http:")); },
       false, kUnavailable},
      {"certificate nobody vouches for", [](AccountOptions& o) { o.extraCertificateAuthorities.clear(); }, false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.overrides.clear();
    service.requests.clear();
    // Saved before setUp and put back at the end of the loop, because some cases overwrite it in
    // the shared service. The options need no such care, as every case makes its own.
    const QByteArray config = service.configJson;
    AccountOptions options = this->options();  // its opener fails the test if called
    c.setUp(options);
    auto account = connection(options);
    account->connectAccount();
    ASSERT_TRUE(waitFor([&] { return !account->busy(); }));
    if (c.message) {
      EXPECT_EQ(account->message(), *c.message);
    } else {
      // The wording comes from the TLS layer and may differ between systems, so the test asks just
      // for some text other than the general one.
      EXPECT_FALSE(account->message().isEmpty());
      EXPECT_NE(account->message(), kUnavailable);
    }
    EXPECT_EQ(service.requests.empty(), !c.reachesService);
    EXPECT_FALSE(account->connected());
    service.configJson = config;
  }
}

// The configuration belongs to the connection, not to the sign-in: two sign-ins through the same
// object need two token exchanges but one fetch.
TEST_F(AccountSignIn, ConfigurationIsFetchedOnceEvenAcrossSignOut) {
  Browser browser;
  AccountOptions options = this->options();
  auto account = connection(browser, options);
  signIn(*account);
  ASSERT_TRUE(account->connected());
  account->disconnectAccount();
  ASSERT_TRUE(waitFor([&] { return !account->busy(); }));
  EXPECT_FALSE(account->connected());
  signIn(*account);
  EXPECT_TRUE(account->connected());
  EXPECT_EQ(service.requestsTo("/account/config.json").size(), 1u);
  EXPECT_EQ(service.requestsTo("/identity/oauth2/token").size(), 2u);
}

TEST_F(AccountSignIn, LockedKeyringNeitherPromptsNorHangs) {
  // Has to come before LockedKeyring, since nothing can be stored once the keyring is locked. The
  // token goes into the keyring alone; the service is not told to accept it, which is why its set
  // of valid tokens can be empty further down.
  storeRefreshToken(settings(), QStringLiteral("refresh-stored"));
  {
    LockedKeyring locked;
    Browser browser;
    AccountOptions options = this->options();
    auto account = connection(browser, options);
    EXPECT_FALSE(account->connected());  // the item is there, but locked away
    signIn(*account);
    EXPECT_EQ(account->message(), kKeychain);
    EXPECT_FALSE(account->connected());
    // The refresh token just issued is held by nobody, so it is revoked:
    // the service takes none any more.
    EXPECT_EQ(service.requestsTo("/identity/oauth2/token").size(), 1u);
    const auto revokes = service.requestsTo("/identity/oauth2/revoke");
    ASSERT_EQ(revokes.size(), 1u);
    // The token the service issues is not known in advance, so only its beginning is compared.
    EXPECT_TRUE(revokes.front().body.startsWith("client_id=tq-desktop&token=refresh-"));
    EXPECT_TRUE(service.validRefreshTokens.empty());
    EXPECT_EQ(SecretStore::keyringState(), SecretStore::KeyringState::locked);
    // The keyring-prompted file is the sign that an unlock prompt was asked for, so it must not
    // exist.
    EXPECT_FALSE(QFile::exists(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("keyring-prompted")));
  }
  // Read after the block, when the keyring is open again: the failed sign-in has not replaced the
  // older item.
  EXPECT_EQ(keyringItem(settings()), "refresh-stored");
}

// A name owned on the session bus for as long as this lives.
class BusName {
 public:
  // Keeps the pointer and not a copy, so the name has to outlive the object; the string literal
  // used below does. bus_ is null when there is no session bus, and the expectation on result then
  // fails.
  explicit BusName(const char* name) : name_(name), bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    // With DO_NOT_QUEUE a name that already has an owner is refused at once instead of being
    // queued for. The reply 1 means that this connection is now the primary owner; a failed call
    // leaves result at 0, which fails the expectation as well.
    GVariant* reply = call("RequestName", g_variant_new("(su)", name, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"));
    guint32 result = 0;
    if (reply) g_variant_get(reply, "(u)", &result);
    EXPECT_EQ(result, 1u) << "could not own " << name;
    if (reply) g_variant_unref(reply);
  }
  ~BusName() {
    // g_bus_get_sync() returns a connection shared by the whole process, so dropping the reference
    // need not close it. Without an explicit release the name could stay owned into the next case.
    if (GVariant* reply = call("ReleaseName", g_variant_new("(s)", name_), G_VARIANT_TYPE("(u)"))) g_variant_unref(reply);
    if (bus_) g_object_unref(bus_);
  }
  // A copy would release the name and the connection reference a second time.
  BusName(const BusName&) = delete;
  BusName& operator=(const BusName&) = delete;

 private:
  // Waits at most 5000 ms and returns null on failure; a reply that is not null belongs to the
  // caller, who has to unref it.
  GVariant* call(const char* method, GVariant* arguments, const GVariantType* replyType) {
    if (!bus_) return nullptr;
    return g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, arguments, replyType, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }
  const char* name_;
  GDBusConnection* bus_;
};

// An older QtKeychain keeps the item in KDE Wallet in a KDE session as soon
// as a wallet service is on the bus, and KDE Wallet asks the user to open
// it. There the keyring counts as missing: nothing is read, nothing prompts.
TEST_F(AccountSignIn, KdeWalletIsNeverAsked) {
  storeRefreshToken(settings(), QStringLiteral("refresh-stored"));
  const bool byDesktop = SecretStore::keychainChoosesByDesktop();
  // The first row depends on the QtKeychain in use. If it chooses its store by desktop, KDE with a
  // wallet counts as missing and the stored sign-in is not seen; if it does not, all three rows
  // expect an unlocked keyring and a connected account.
  const struct {
    const char* name;
    const char* desktop;
    bool wallet;
    bool usable;
  } cases[] = {
      {"KDE with a wallet", "KDE", true, !byDesktop},
      {"KDE without a wallet", "KDE", false, true},
      {"GNOME with a wallet", "GNOME", true, true},
  };
  const auto restore = [](const char* name, const std::optional<QByteArray>& value) {
    value ? qputenv(name, *value) : qunsetenv(name);
  };
  const auto current = [](const char* name) {
    // Tells an unset variable from an empty one, so that restore() can unset it again instead of
    // leaving it empty.
    return qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
  };
  const std::optional<QByteArray> desktop = current("XDG_CURRENT_DESKTOP");
  const std::optional<QByteArray> kde = current("KDE_SESSION_VERSION");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qputenv("XDG_CURRENT_DESKTOP", c.desktop);
    qputenv("KDE_SESSION_VERSION", "5");
    // Declared inside the loop, so the wallet's name is given up at the end of each case; the
    // second one relies on it being absent.
    std::optional<BusName> wallet;
    if (c.wallet) wallet.emplace("org.kde.kwalletd5");
    EXPECT_EQ(SecretStore::keyringState(),
              c.usable ? SecretStore::KeyringState::unlocked : SecretStore::KeyringState::missing);
    EXPECT_EQ(connection()->connected(), c.usable);
  }
  // The environment belongs to the whole process, so later tests would otherwise run as if in the
  // desktop of the last case.
  restore("XDG_CURRENT_DESKTOP", desktop);
  restore("KDE_SESSION_VERSION", kde);
  EXPECT_FALSE(QFile::exists(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("keyring-prompted")));
}

// --- Sign-out -----------------------------------------------------------------

class AccountSignOut : public AccountFixture {};

TEST_F(AccountSignOut, RevokesTheTokenAndForgetsTheSignIn) {
  // Revoking is an attempt whose outcome changes nothing locally: all three cases expect the same
  // end state and no message.
  const struct {
    const char* name;
    std::optional<Reply> revokeReply;
  } cases[] = {
      {"revoked", std::nullopt},
      {"revoke fails", Reply::failure(500)},
      {"revoke never answers", Reply::silence()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.overrides.clear();
    service.requests.clear();
    if (c.revokeReply) service.replyTo("/identity/oauth2/revoke", *c.revokeReply);
    AccountOptions options = this->options();
    options.revokeTimeout = 300ms;
    auto account = signedIn(options);
    // Fetches a status first, so that the later check sees it being cleared and not merely absent
    // from the start.
    ASSERT_TRUE(syncNow(*account, {}));
    ASSERT_TRUE(account->status());
    QSignalSpy busy(account.get(), &AccountConnection::busyChanged);

    account->disconnectAccount();
    ASSERT_TRUE(waitFor([&] { return !account->busy(); }));
    // One change to busy and one back. The spy is created after the sync, whose own changes would
    // otherwise be counted too.
    EXPECT_EQ(busy.count(), 2);
    const auto revokes = service.requestsTo("/identity/oauth2/revoke");
    ASSERT_EQ(revokes.size(), 1u);
    EXPECT_EQ(revokes.front().body, "client_id=tq-desktop&token=refresh-stored");
    EXPECT_EQ(revokes.front().header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(account->connected());
    EXPECT_FALSE(account->status());
    EXPECT_TRUE(account->message().isNull());
    // Waits, so that the keyring item may still be going away after busy() has turned false.
    EXPECT_TRUE(waitFor([&] { return !keyringItem(settings()); }));
    // Moves past the 15 seconds required between exchanges, so the refusal that follows is due to
    // the missing sign-in and not to the spacing.
    now += 15;
    EXPECT_FALSE(syncNow(*account, {}));
  }
}

TEST_F(AccountSignOut, WithoutATokenNothingGoesOut) {
  auto account = connection();
  account->disconnectAccount();
  ASSERT_TRUE(waitFor([&] { return !account->busy(); }));
  EXPECT_TRUE(service.requests.empty());
  EXPECT_FALSE(account->connected());
}

// --- Sync ---------------------------------------------------------------------

class AccountSync : public AccountFixture {};

TEST_F(AccountSync, UploadsTheOldestTwentyFourThenTheRest) {
  auto account = signedIn();
  std::vector<Receipt> receipts = prompts(30, kOnboarded + 60);
  // Never reported: usage without a prompt, and a prompt from before setup.
  Receipt unattributed = prompts(1, kOnboarded + 120, "u").front();
  unattributed.prompt.reset();
  // Placed among the reportable receipts, so the selection has to skip it in the middle and not
  // just stop at it.
  receipts.insert(receipts.begin() + 3, unattributed);
  receipts.push_back(prompts(1, kOnboarded - 1, "early").front());

  ASSERT_TRUE(syncNow(*account, receipts));
  // Built from the 30 plain prompts and not from receipts, so either of the two extra receipts
  // would show as a difference. prompts() gives the newest first, hence the reversal.
  std::vector<std::string> oldestFirst = hashesOf(prompts(30, kOnboarded + 60));
  std::reverse(oldestFirst.begin(), oldestFirst.end());
  ASSERT_EQ(service.uploads.size(), 1u);
  // 24 is the most that one upload takes. The remaining 30 - 24 = 6 follow in the next exchange.
  EXPECT_EQ(service.uploads[0], std::vector<std::string>(oldestFirst.begin(), oldestFirst.begin() + 24));
  // Acknowledged hashes are kept in the settings under the account's id, which is how a later
  // exchange knows what to leave out.
  QStringList stored = defaults.value("account.approved.account-1").toStringList();
  EXPECT_EQ(stored.size(), 24);

  now += 14;  // too soon for another exchange
  EXPECT_FALSE(syncNow(*account, receipts));
  // 14 + 1 = 15 seconds after the first exchange. The refused call in between has not restarted
  // the count.
  now += 1;
  ASSERT_TRUE(syncNow(*account, receipts));
  ASSERT_EQ(service.uploads.size(), 2u);
  EXPECT_EQ(service.uploads[1], std::vector<std::string>(oldestFirst.begin() + 24, oldestFirst.end()));
  EXPECT_EQ(defaults.value("account.approved.account-1").toStringList().size(), 30);
  EXPECT_EQ(account->status()->totalPrompts, 30);
  EXPECT_EQ(service.requestsTo("/api/usage").front().header("content-type"), "application/json");
  // One refresh served both exchanges.
  EXPECT_EQ(service.requestsTo("/identity/oauth2/token").size(), 1u);
}

TEST_F(AccountSync, HeartbeatAfterAnHourWithNothingNew) {
  const std::vector<Receipt> receipts = prompts(2, kOnboarded + 60);
  // The hour is inclusive: at 3599 seconds nothing is sent, at 3600 an upload with no hashes goes
  // out.
  const struct {
    double after;  // seconds since the last upload
    bool heartbeat;
  } cases[] = {{15, false}, {3599, false}, {3600, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    auto account = signedIn();
    ASSERT_TRUE(syncNow(*account, receipts));  // a new connection starts with an upload
    // Taken after the first sync, because a new connection uploads once even when its receipts are
    // already acknowledged.
    const size_t before = service.uploads.size();
    now += c.after;
    ASSERT_TRUE(syncNow(*account, receipts));
    EXPECT_EQ(service.uploads.size(), before + (c.heartbeat ? 1 : 0));
    if (c.heartbeat) {
      EXPECT_TRUE(service.uploads.back().empty());
    }
    now += 15;
  }
}

TEST_F(AccountSync, NothingIsReportedBeforeSetupIsFinished) {
  // All three exchanges succeed and read a status, but none has a usable starting time: either
  // setup is not reported as finished, or its date is absent, or it lacks the fractional seconds
  // and counts as unreadable.
  const struct {
    const char* name;
    bool onboarded;
    std::optional<std::string> onboardedAt;
  } cases[] = {
      {"not onboarded", false, "2025-01-01T00:00:00.000Z"},
      {"no fractional seconds", true, "2025-01-01T00:00:00Z"},
      {"no date", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.onboarded = c.onboarded;
    service.onboardedAt = c.onboardedAt;
    auto account = signedIn();
    now += 15;
    ASSERT_TRUE(syncNow(*account, prompts(3, kOnboarded + 60)));
    EXPECT_TRUE(account->status());
    EXPECT_TRUE(account->message().isNull());
  }
  // Uploads are not cleared between the cases, so this holds for all of them.
  EXPECT_TRUE(service.uploads.empty());
}

TEST_F(AccountSync, CountingStartsWhenTheAccountBecomesOnboarded) {
  // The service may tell when setup finished before it says it has.
  service.onboarded = false;
  auto account = signedIn();
  const std::vector<Receipt> receipts = prompts(3, kOnboarded + 60);
  ASSERT_TRUE(syncNow(*account, receipts));
  EXPECT_TRUE(service.uploads.empty());
  service.onboarded = true;
  now += 15;
  ASSERT_TRUE(syncNow(*account, receipts));
  ASSERT_EQ(service.uploads.size(), 1u);
  // The three receipts were already offered before the account was onboarded. They still count,
  // because what matters is that they are later than the setup time.
  EXPECT_EQ(service.uploads[0].size(), 3u);
}

TEST_F(AccountSync, DigestOncePerDueWithItsGuard) {
  auto account = signedIn();
  // Whole seconds, so that due and collectedAt can be written into the expected JSON as integers.
  const double start = std::floor(unixFromInstant(now));
  const int64_t due = static_cast<int64_t>(start) + 600;
  service.dailyEmailDue = due;
  std::vector<Receipt> receipts = prompts(2, due - 3000);
  // 90000 seconds are 25 hours, one more than the day before due that a digest covers. Were it
  // included, the expected count of 2 prompts would be 3.
  receipts.push_back(prompts(1, due - 90000, "old").front());  // a day too early

  // With due at 600, the complete import at 15 sends the first snapshot and 30 repeats nothing. At
  // 601 the due time has passed and a second one goes out; 616 is too soon after it, and at 901,
  // which is 300 seconds later, a third follows.
  const struct {
    const char* name;
    double at;  // seconds since start
    std::optional<bool> coverage;
    size_t snapshots;
  } steps[] = {
      {"no import yet", 0, std::nullopt, 0},
      {"complete import", 15, true, 1},
      {"same due, soon after", 30, true, 1},
      {"due has passed since", 601, true, 2},
      {"again after due", 616, true, 2},
      {"guard over", 601 + 300, false, 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Set from start rather than added to, so the times in the table are absolute and do not build
    // up from step to step.
    now = instantFromUnix(start + step.at);
    ASSERT_TRUE(syncNow(*account, receipts, step.coverage));
    EXPECT_EQ(service.requestsTo("/api/daily-email/snapshot").size(), step.snapshots);
  }

  const auto snapshots = service.requestsTo("/api/daily-email/snapshot");
  const QString device = defaults.value("daily-email.device").toString();
  EXPECT_EQ(device, device.toLower());
  EXPECT_EQ(QUuid::fromString(device).isNull(), false);
  // Compares the whole body, key order included. collectedAt is start + 15, the step that sent it,
  // and 24690 is the sum for two prompts of 12345 each. A provider without receipts is still
  // listed, with zeros.
  EXPECT_EQ(snapshots[0].body.toStdString(),
            R"({"due":)" + std::to_string(due) + R"(,"device":")" + device.toStdString() +
                R"(","collectedAt":)" + std::to_string(static_cast<int64_t>(start) + 15) +
                R"(,"providers":{"codex":{"prompts":0,"priced":0,"micros":0,"partial":false},)"
                R"("claude":{"prompts":2,"priced":2,"micros":24690,"partial":false}}})");
  // The last step passed false for the coverage, which marks even a provider without prompts as
  // partial.
  EXPECT_TRUE(snapshots[2].body.contains(R"("codex":{"prompts":0,"priced":0,"micros":0,"partial":true})"));
  // The same device id has to appear in a later snapshot, so it is made once and then kept.
  EXPECT_EQ(snapshots[2].body.count(device.toUtf8()), 1);
}

TEST_F(AccountSync, ExpiredSignInEndsTheSession) {
  const struct {
    const char* name;
    const char* path;
    bool refused;  // the refresh token is no longer valid
  } cases[] = {
      {"refresh refused", nullptr, true},
      {"status read answered 401", "/api/account", false},
      {"usage upload answered 401", "/api/usage", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.overrides.clear();
    if (c.path) service.replyTo(QString::fromUtf8(c.path), Reply::failure(401));
    auto account = signedIn();
    // Done after signedIn(), so the connection begins with a token it believes good and learns of
    // the refusal when it tries to refresh.
    if (c.refused) service.validRefreshTokens.clear();
    QSignalSpy connected(account.get(), &AccountConnection::connectedChanged);
    now += 15;
    // True means that an exchange was started, not that it succeeded; here each one ends in an
    // expired session.
    ASSERT_TRUE(syncNow(*account, prompts(2, kOnboarded + 60)));
    EXPECT_EQ(account->message(), kExpired);
    EXPECT_FALSE(account->connected());
    EXPECT_EQ(connected.count(), 1);
    EXPECT_FALSE(account->status());
    EXPECT_TRUE(waitFor([&] { return !keyringItem(settings()); }));
  }
}

TEST_F(AccountSync, BrokenRepliesAreRetriedLater) {
  // Followed, a 307 would carry the body (a refresh token, hashes) and the
  // access token to the other host.
  const QString elsewhere = QStringLiteral("https://localhost:%1/elsewhere").arg(QUrl(service.origin()).port());
  const struct {
    const char* name;
    const char* path;
    Reply reply;
  } cases[] = {
      {"server error", "/api/account", Reply::failure(500)},
      {"upload failed", "/api/usage", Reply::failure(503)},
      {"no reply in time", "/api/account", Reply::silence()},
      {"closed mid-reply", "/api/account", Reply::cutOff()},
      {"huge body", "/api/account", Reply::json(QByteArray(3 << 20, ' ') + "{}")},
      {"a web page", "/api/account", Reply::page("<html><body>Maintenance</body></html>")},
      {"malformed", "/api/usage", Reply::malformed()},
      {"refresh answered 500", "/identity/oauth2/token", Reply::failure(500)},
      {"refresh sent to another host", "/identity/oauth2/token", Reply::redirect(elsewhere)},
      {"upload sent to another host", "/api/usage", Reply::redirect(elsewhere)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.overrides.clear();
    AccountOptions options = this->options();
    options.apiTimeout = 300ms;
    // A new connection for each case begins with an upload, so the cases that break /api/usage
    // reach it even though earlier cases have already had these prompts acknowledged.
    auto account = signedIn(options);
    service.replyTo(QString::fromUtf8(c.path), c.reply);
    now += 15;
    ASSERT_TRUE(syncNow(*account, prompts(2, kOnboarded + 60)));
    // Unlike a 401, none of these replies says that the sign-in is invalid, so the session and its
    // keyring item stay and only the message changes.
    EXPECT_EQ(account->message(), kNotSynced);
    EXPECT_TRUE(account->connected());
    EXPECT_TRUE(keyringItem(settings()));

    service.overrides.clear();
    now += 15;
    // The next exchange that succeeds clears the message by itself; the user has nothing to do.
    ASSERT_TRUE(syncNow(*account, prompts(2, kOnboarded + 60)));
    EXPECT_TRUE(account->message().isNull());
  }
  EXPECT_TRUE(service.requestsTo("/elsewhere").empty());
}

TEST_F(AccountSync, AccessTokenIsReusedOnlyBeyondItsMargin) {
  const struct {
    double expiresIn;  // seconds, from the first exchange
    size_t refreshes;  // after a second exchange 15 s later
  } cases[] = {{61, 1}, {60, 2}};
  // Both cases run a second exchange 15 seconds after the first. A lifetime of 61 leaves 46
  // seconds and the token is used again; 60 leaves 45, which is no longer enough, and a second
  // refresh is made.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expiresIn);
    // Cleared for each case, since the number of refreshes is counted from zero.
    service.requests.clear();
    service.expiresIn = c.expiresIn;
    auto account = signedIn();
    now += 15;
    ASSERT_TRUE(syncNow(*account, {}));
    now += 15;
    ASSERT_TRUE(syncNow(*account, {}));
    EXPECT_EQ(service.requestsTo("/identity/oauth2/token").size(), c.refreshes);
    for (const auto& refresh : service.requestsTo("/identity/oauth2/token")) {
      EXPECT_EQ(refresh.body, "client_id=tq-desktop&grant_type=refresh_token&refresh_token=refresh-stored");
    }
  }
}

TEST_F(AccountSync, RotatedRefreshTokenReplacesTheStoredOne) {
  service.rotateRefreshTokens = true;
  auto account = signedIn();
  ASSERT_TRUE(syncNow(*account, {}));
  const std::optional<std::string> stored = keyringItem(settings());
  ASSERT_TRUE(stored);
  EXPECT_NE(*stored, "refresh-stored");
  // The service invalidates a token when it rotates it, so this shows that the stored one is the
  // latest and would work after a restart.
  EXPECT_TRUE(service.validRefreshTokens.count(QString::fromStdString(*stored)));
  EXPECT_TRUE(account->connected());
}

// The keyring was locked while signed in: the rotated refresh token cannot
// be kept, so the sign-in ends, without a prompt, and both tokens are
// revoked; the locked item is left as it was.
TEST_F(AccountSync, RotatedRefreshTokenThatCannotBeSavedEndsTheSession) {
  service.rotateRefreshTokens = true;
  service.validRefreshTokens.insert(QStringLiteral("refresh-elsewhere"));  // another device's sign-in
  // Signs in before the keyring is locked; a connection made afterwards could not read the token
  // and would not be connected.
  auto account = signedIn();
  {
    LockedKeyring locked;
    ASSERT_TRUE(syncNow(*account, {}));
    EXPECT_EQ(account->message(), kExpired);
    EXPECT_FALSE(account->connected());
    // The session ends at the failed save, before the new access token is used for anything else.
    EXPECT_TRUE(service.requestsTo("/api/account").empty());
    std::vector<QString> revoked;
    for (const auto& revoke : service.requestsTo("/identity/oauth2/revoke")) {
      revoked.push_back(revoke.form().queryItemValue("token"));
    }
    ASSERT_EQ(revoked.size(), 2u);
    // The new token is revoked first and the one it replaced second. Comparing the service's whole
    // set afterwards shows that the other device's token was left alone.
    EXPECT_NE(revoked[0], QStringLiteral("refresh-stored"));
    EXPECT_EQ(revoked[1], QStringLiteral("refresh-stored"));
    EXPECT_EQ(service.validRefreshTokens, std::set<QString>{QStringLiteral("refresh-elsewhere")});
    // No keyring work may be left over that would act on the item once it is unlocked again.
    EXPECT_TRUE(account->keyringIdle());
    EXPECT_FALSE(QFile::exists(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("keyring-prompted")));
  }
  EXPECT_EQ(keyringItem(settings()), "refresh-stored");
}

TEST_F(AccountSync, AnotherAccountHasItsOwnAcknowledgedSet) {
  auto account = signedIn();
  const std::vector<Receipt> receipts = prompts(2, kOnboarded + 60);
  ASSERT_TRUE(syncNow(*account, receipts));
  // The sign-in stays the same; just the account id in the service's replies changes, and the
  // stored set has to follow that id.
  service.accountID = "account-2";
  now += 15;
  ASSERT_TRUE(syncNow(*account, receipts));
  ASSERT_EQ(service.uploads.size(), 2u);
  // The second account has acknowledged nothing yet, so the same two hashes are sent again.
  EXPECT_EQ(service.uploads[1], service.uploads[0]);
  EXPECT_EQ(defaults.value("account.approved.account-1").toStringList().size(), 2);
  EXPECT_EQ(defaults.value("account.approved.account-2").toStringList().size(), 2);
  // Back to the first: its set comes back from the settings, nothing is new,
  // and the switch starts with a heartbeat.
  service.accountID = "account-1";
  now += 15;
  ASSERT_TRUE(syncNow(*account, receipts));
  ASSERT_EQ(service.uploads.size(), 3u);
  EXPECT_TRUE(service.uploads[2].empty());
}

TEST_F(AccountSync, ShownReceiptsFollowEveryCallSignedInOrNot) {
  auto account = connection();
  QSignalSpy shown(account.get(), &AccountConnection::shownReceiptsChanged);
  const std::vector<Receipt> receipts = prompts(3, kOnboarded);
  // False, as nobody is signed in, yet the receipts are taken over for display.
  EXPECT_FALSE(account->sync(std::make_shared<const std::vector<Receipt>>(receipts), true));
  EXPECT_EQ(shown.count(), 1);
  EXPECT_EQ(account->shownReceiptCount(), 3);
  // A different vector with equal contents: the comparison is by value, not by pointer.
  EXPECT_FALSE(account->sync(std::make_shared<const std::vector<Receipt>>(receipts), true));  // equal: no signal
  // Null counts as an empty list, so the shown count falls to 0 and a second signal is sent.
  EXPECT_FALSE(account->sync(nullptr, std::nullopt));
  EXPECT_EQ(shown.count(), 2);
  EXPECT_EQ(account->shownReceiptCount(), 0);
  EXPECT_TRUE(service.requests.empty());
}

TEST_F(AccountSync, ExchangesDoNotOverlap) {
  // The silent reply keeps the first exchange open until its 300 ms timeout, which is the time the
  // calls below have to run in.
  service.replyTo("/api/account", Reply::silence());
  AccountOptions options = this->options();
  options.apiTimeout = 300ms;
  auto account = signedIn(options);
  // Called directly, since the test has to go on while the exchange is still running.
  ASSERT_TRUE(account->sync(nullptr, std::nullopt));
  ASSERT_TRUE(waitFor([&] { return !service.requestsTo("/api/account").empty(); }));
  // Well past the 15 second spacing, so the refusal can only come from the exchange that is still
  // open.
  now += 60;
  EXPECT_FALSE(account->sync(std::make_shared<const std::vector<Receipt>>(prompts(1, kOnboarded)), true));
  EXPECT_EQ(account->shownReceiptCount(), 1);  // still taken while the exchange runs
  // Both calls are ignored during an exchange: the account is still connected at the end and no
  // revoke has been sent.
  account->connectAccount();
  account->disconnectAccount();
  ASSERT_TRUE(waitFor([&] { return !account->busy(); }));
  EXPECT_EQ(account->message(), kNotSynced);
  EXPECT_TRUE(account->connected());
  EXPECT_TRUE(service.requestsTo("/identity/oauth2/revoke").empty());
  EXPECT_EQ(service.requestsTo("/api/account").size(), 1u);
}

}  // namespace
}  // namespace tq
