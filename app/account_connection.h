// AccountConnection: the link to the user's web account. It signs in with
// OAuth 2.0 (authorization code with PKCE) in the user's browser, keeps the
// refresh token in the desktop keyring and nowhere else, hands out access
// tokens, reads the account status, uploads the SHA-256 hashes of new prompts
// (never their content), an hourly heartbeat and the daily digest, and signs
// out by revoking the token. Operations never throw and never block on the
// network: they return at once, and a failure becomes the text in message().
// One exchange at a time (busy); a call while one runs returns at once. The
// keyring item is the sign-in of every Tallyquill process of the user: each
// exchange reads it (and the bookkeeping in the settings) afresh under a
// lock those processes share, and between exchanges each sync step looks
// whether it is still there. Lives on the main thread, owned by the Meter.
// See app/README.md for the flow.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include "app/account_records.h"
#include "app/account_settings.h"
#include "app/secret_store.h"
#include "core/records/receipt.h"
#include "core/support/instant.h"

class QSettings;

namespace tq {

class ServiceClient;
class SessionLock;

// What the connection depends on. Members left empty get the application's
// defaults, so tests set only what they replace.
struct AccountOptions {
  // None: AccountSettings::load(defaults).
  std::optional<AccountSettings> settings;
  // Account bookkeeping ("account.approved.<id>", "daily-email.device") and
  // the endpoint overrides. Not owned; must outlive the connection. Null: the
  // application's standard settings.
  QSettings* defaults = nullptr;
  // The current instant; main thread only.
  std::function<Instant()> clock;
  // Shows the sign-in page; false when it could not be shown. Default: make
  // sure a handler for the callback scheme is registered, then open the URL
  // in the user's default browser.
  std::function<bool(const QUrl&)> openBrowser;
  // Certificate authorities trusted besides the system's. Tests only: there
  // is deliberately no setting for this.
  QList<QSslCertificate> extraCertificateAuthorities;

  std::chrono::milliseconds configurationTimeout{60000};
  std::chrono::milliseconds tokenTimeout{15000};
  std::chrono::milliseconds revokeTimeout{8000};
  std::chrono::milliseconds apiTimeout{18000};
  // The lock shared with the user's other Tallyquill processes; empty: the
  // standard one (SessionLock::standardPath).
  std::filesystem::path sessionLock;
  // How long an exchange waits for another process's: longer than the
  // longest exchange, so only a holder that hangs makes it give up.
  std::chrono::milliseconds sessionLockPatience{120000};
  // How long a sign-in waits for the browser to come back.
  std::chrono::milliseconds signInTimeout{600000};
};

class AccountConnection : public QObject {
  Q_OBJECT
  // Null when absent; otherwise accountID, onboarded, onboardedAt,
  // totalPrompts, freeRemaining, paid, inviteCode, dailyEmailDue (absent
  // members left out).
  Q_PROPERTY(QVariant status READ statusForViews NOTIFY statusChanged)
  Q_PROPERTY(QString message READ message NOTIFY messageChanged)
  Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  // A sign-in is waiting for the browser; the view offers cancelSignIn().
  Q_PROPERTY(bool waitingForBrowser READ waitingForBrowser NOTIFY waitingForBrowserChanged)
  Q_PROPERTY(int shownReceiptCount READ shownReceiptCount NOTIFY shownReceiptsChanged)
  // The account web page; empty when this build has no account service.
  Q_PROPERTY(QString accountUrl READ accountUrl CONSTANT)

 public:
  static constexpr const char* kApprovedKeyPrefix = "account.approved.";
  static constexpr const char* kDeviceKey = "daily-email.device";
  // Followed by the account id: the due time and the second of the last
  // digest sent for it, by whichever process sent it.
  static constexpr const char* kLastDigestKeyPrefix = "daily-email.sent.";

  // Starts loading the refresh token from the keyring; connected() turns true
  // when one is found, and tokenLoaded() fires either way.
  explicit AccountConnection(AccountOptions options = {}, QObject* parent = nullptr);
  ~AccountConnection() override;

  AccountConnection(const AccountConnection&) = delete;
  AccountConnection& operator=(const AccountConnection&) = delete;

  const std::optional<AccountStatus>& status() const { return status_; }
  QVariant statusForViews() const;
  // The last sign-in or sync problem; null when there is none.
  QString message() const { return message_.value_or(QString()); }
  bool connected() const { return connected_; }
  bool busy() const { return busy_; }
  bool waitingForBrowser() const { return static_cast<bool>(signInDone_); }
  // True until the keyring has been read at creation.
  bool loadingToken() const { return loadingToken_; }
  // False while the keyring is still being written or cleared (after busy
  // has fallen, a sign-out's delete may still run). A process that is about
  // to exit turns its event loop until this is true.
  bool keyringIdle() const;
  // The receipts of the latest sync() call; the digest counts them.
  const std::shared_ptr<const std::vector<Receipt>>& shownReceipts() const { return shown_; }
  int shownReceiptCount() const { return static_cast<int>(shown_->size()); }
  QString accountUrl() const;
  const AccountSettings& settings() const { return settings_; }

  // Hands over the receipts of the latest import and, while signed in and
  // at most every 15 seconds, reads the status and uploads what is new.
  // Between those exchanges it looks at the keyring item: gone means
  // signed out elsewhere (no message), another token means the sign-in was
  // refreshed elsewhere. `digestCoverage`: whether that import was
  // complete; none before the first one. True when an exchange started;
  // busy() falls when it ends.
  bool sync(std::shared_ptr<const std::vector<Receipt>> receipts, std::optional<bool> digestCoverage);

  // Reads the account status once (for the terminal). A 401 ends the
  // session as in the sync; other failures leave their own message. True when
  // an exchange started.
  bool readStatus();

  // A callback URL from the browser (handed over by a second start). True
  // when it is one of ours and a sign-in was waiting for it; anything else is
  // ignored.
  bool handleCallback(const QString& url);

 public slots:
  // Signs in: fetches the configuration, opens the sign-in page in the
  // browser and waits (up to the sign-in limit) for the callback.
  void connectAccount();
  // Revokes the refresh token (when there is one) and forgets the sign-in.
  void disconnectAccount();
  // Ends a sign-in that waits for the browser, as if the user had closed the
  // sign-in page: no message.
  void cancelSignIn();

 signals:
  // Each fires only when its property's value changes.
  void statusChanged();
  void messageChanged();
  void connectedChanged();
  void busyChanged();
  void waitingForBrowserChanged();
  void shownReceiptsChanged();
  void tokenLoaded();

 private:
  // Why a step failed: an error of the service with the status it implies
  // (401 always means "sign in again"), a failure below HTTP with the
  // system's own words, or the user closing the sign-in.
  struct Failure {
    enum class Kind { remote, platform, cancelled };
    Kind kind = Kind::remote;
    int64_t status = 0;
    QString message;
  };
  template <class T>
  struct Outcome {
    Outcome(T result) : value(std::move(result)) {}
    Outcome(Failure why) : failure(std::move(why)) {}
    std::optional<T> value;
    Failure failure;  // when value is empty
  };
  struct AccessToken {
    QByteArray token;
    Instant expires = 0;
  };
  struct LastDigest {
    int64_t due = 0;
    int64_t sentAt = 0;
  };

  // Sign-in steps, in order.
  void beginSignIn(const AccountConfiguration& config);
  void authenticate(const QUrl& url, std::function<void(Outcome<QUrl>)> done);
  void finishWaiting(Outcome<QUrl> result);
  void exchangeCode(const AccountConfiguration& config, const QUrl& callback, const std::string& state,
                    const std::string& verifier);
  void signedIn(const AccountConfiguration& config, const OAuthToken& received, const QString& refresh);
  void endConnect(std::optional<Failure> failure);

  // Sync steps, in order.
  void beginExchange(bool statusOnly, std::shared_ptr<const std::vector<Receipt>> receipts,
                     std::optional<bool> coverage);
  void exchange(bool statusOnly, std::shared_ptr<const std::vector<Receipt>> receipts, std::optional<bool> coverage);
  void uploadUsage(const AccountConfiguration& config, const QByteArray& token,
                   std::shared_ptr<const std::vector<Receipt>> receipts, std::optional<bool> coverage);
  void uploadDigestIfDue(const AccountConfiguration& config, const QByteArray& token, std::optional<bool> coverage);
  void uploadDigest(int64_t due, bool partial, const QByteArray& token, const AccountConfiguration& config,
                    std::function<void()> done);
  void endExchange(std::optional<Failure> failure, bool statusOnly = false);

  // The sign-in and bookkeeping other processes may have changed.
  void withSessionLock(std::function<void(bool)> then);
  void followKeyring();
  bool adoptKeyring(const SecretStore::Reading& found);
  void reloadBookkeeping();
  std::optional<LastDigest> storedDigest(const std::string& account) const;

  // Shared by all.
  void configuration(std::function<void(Outcome<AccountConfiguration>)> done);
  void validAccessToken(const AccountConfiguration& config, std::function<void(Outcome<QByteArray>)> done);
  void requestToken(const AccountConfiguration& config, std::map<std::string, std::string> fields,
                    std::function<void(Outcome<OAuthToken>)> done);
  void requestApi(const AccountConfiguration& config, const QString& path, const QByteArray& token,
                  std::optional<QByteArray> body, std::function<void(Outcome<QByteArray>)> done);
  void requestStatus(const AccountConfiguration& config, const QString& path, const QByteArray& token,
                     std::optional<QByteArray> body, std::function<void(Outcome<AccountStatus>)> done);
  void apply(const AccountStatus& status);
  void revoke(const AccountConfiguration& config, std::vector<QString> tokens, std::function<void()> done);
  void clearSession(bool deleteItem, std::function<void()> then = {});
  std::vector<std::string> newHashes(const std::vector<Receipt>& receipts);
  void storeApproved();

  void setStatus(std::optional<AccountStatus> status);
  void setMessage(std::optional<QString> message);
  void setConnected(bool connected);
  void setBusy(bool busy);

  AccountOptions options_;
  AccountSettings settings_;
  QSettings* defaults_ = nullptr;
  std::unique_ptr<QSettings> ownDefaults_;  // when none were given
  SecretStore* secrets_ = nullptr;          // child
  ServiceClient* service_ = nullptr;        // child
  SessionLock* lock_ = nullptr;             // child

  // Published.
  std::optional<AccountStatus> status_;
  std::optional<QString> message_;
  bool connected_ = false;
  bool busy_ = false;
  std::shared_ptr<const std::vector<Receipt>> shown_;

  bool loadingToken_ = true;
  bool followingKeyring_ = false;
  // Counts the operations begun (busy raised), so that a keyring look that
  // one of them overtook is dropped.
  uint64_t operations_ = 0;
  std::optional<AccountConfiguration> config_;  // fetched once, kept for the process
  std::function<void(Outcome<QUrl>)> signInDone_;  // set while waiting for the browser
  QTimer signInLimit_;
  std::optional<QString> refreshToken_;
  std::optional<AccessToken> access_;
  std::set<std::string> sent_;                         // hashes the service acknowledged
  std::map<std::string, std::string, std::less<>> receiptHashes_;  // receipt id -> hash
  std::optional<std::string> activeAccount_;
  std::optional<Instant> approvedSince_;
  Instant lastHeartbeat_;
  Instant lastSync_;
  std::optional<LastDigest> lastDigest_;
};

}  // namespace tq
