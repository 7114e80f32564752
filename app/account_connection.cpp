// Implementation details: every operation is a chain of steps, each started
// by the one before from a callback of the network, the keyring or the
// browser hand-over. All of them belong to this object (the service client
// and the secret store are children, the sign-in limit a member), so no
// callback can run after the connection is gone. Each chain ends in exactly
// one endConnect() or endExchange(), which is what lowers busy.

#include "app/account_connection.h"

#include <QSettings>
#include <QStringList>
#include <QUrlQuery>
#include <QUuid>

#include <cmath>
#include <limits>

#include "app/browser.h"
#include "app/secret_store.h"
#include "app/service_client.h"
#include "app/session_lock.h"

namespace tq {

namespace {

const QString kUnavailable = QStringLiteral("Tallyquill accounts are currently unavailable.");
const QString kSignInIncomplete = QStringLiteral("Sign-in didn\u2019t complete. Please try again.");
const QString kKeychain =
    QStringLiteral("Tallyquill couldn\u2019t save this sign-in. Unlock your login Keychain and try again.");
const QString kSignInFailed = QStringLiteral("Tallyquill couldn\u2019t complete sign-in.");
// Travels with status 401, which endExchange() turns into the end of the session, so what the user
// reads there is kSessionExpired.
const QString kSignInAgain = QStringLiteral("Sign in again.");
const QString kAccountUnavailable = QStringLiteral("Tallyquill couldn\u2019t open your account. Try again shortly.");
const QString kSessionExpired = QStringLiteral("Your session expired. Connect your account again.");
// Stands in for the actual failure after a sync; only an exchange begun by readStatus() shows the
// failure's own text.
const QString kNotSynced = QStringLiteral("Usage hasn\u2019t synced yet. Tallyquill will retry.");
// Below HTTP, where the system would speak for itself.
const QString kNoBrowser = QStringLiteral("Tallyquill couldn\u2019t open your web browser.");
const QString kUnreadableReply = QStringLiteral("The service\u2019s reply couldn\u2019t be read.");

// Seconds between two exchanges started by sync(). A call that comes sooner does no more than
// compare the keyring item with the token held.
constexpr double kMinSyncGap = 15;
constexpr double kHeartbeatInterval = 3600;
// The rest waits for later syncs: 60 unreported receipts go out as 24, 24 and 12, provided each
// upload is acknowledged in full.
constexpr size_t kMaxHashesPerUpload = 24;
// Seconds an access token must still have left to be used, so that it doesn't run out between the
// check and the requests that follow. With 46 seconds left it is used, with 45 it is refreshed.
constexpr double kAccessTokenMargin = 45;
// Seconds, compared with <=, so the same digest may go out again from the 300th second after the
// last one.
constexpr int64_t kDigestResendGuard = 299;
// Minus infinity makes the time since then infinite, so no gap or interval test can hold back the
// first sync or heartbeat.
constexpr Instant kDistantPast = -std::numeric_limits<double>::infinity();

const QByteArray kFormType = "application/x-www-form-urlencoded";

// Acknowledged hashes are kept per account, so signing in to another account neither sees nor
// overwrites them.
QString approvedKey(const std::string& account) {
  return QLatin1String(AccountConnection::kApprovedKeyPrefix) + QString::fromStdString(account);
}

QString lastDigestKey(const std::string& account) {
  return QLatin1String(AccountConnection::kLastDigestKeyPrefix) + QString::fromStdString(account);
}

}  // namespace

// Sets up the collaborators and starts the first keyring read. Until that read is answered,
// loadingToken_ turns away connectAccount(), disconnectAccount(), sync() and readStatus(), since
// none of them could tell yet whether a sign-in exists.
AccountConnection::AccountConnection(AccountOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  // A QSettings passed in stays the caller's and must outlive this object; one made here is owned
  // through ownDefaults_. The rest of the class goes through defaults_ in both cases.
  defaults_ = options_.defaults;
  if (!defaults_) {
    ownDefaults_ = std::make_unique<QSettings>(QStringLiteral("Tallyquill"), QStringLiteral("Tallyquill"));
    defaults_ = ownDefaults_.get();
  }
  // Must come before the opener and the secret store, which take their scheme, service and account
  // names from settings_.
  settings_ = options_.settings ? *options_.settings : AccountSettings::load(defaults_);
  if (!options_.clock) options_.clock = currentInstant;
  if (!options_.openBrowser) {
    // The scheme is copied into the closure, so the opener needs nothing from this object.
    options_.openBrowser = [scheme = settings_.callbackScheme()](const QUrl& url) {
      return openSignInPage(url, scheme);
    };
  }
  // Starts as an empty list, not null: sync() and uploadDigest() dereference shown_ without a
  // check.
  shown_ = std::make_shared<const std::vector<Receipt>>();
  lastHeartbeat_ = kDistantPast;
  lastSync_ = kDistantPast;

  secrets_ = new SecretStore(settings_.keyringService(), settings_.keyringAccount(), this);
  service_ = new ServiceClient(options_.extraCertificateAuthorities, this);
  lock_ = new SessionLock(options_.sessionLock.empty() ? SessionLock::standardPath() : options_.sessionLock, this);
  signInLimit_.setSingleShot(true);
  // Running out of time takes the same path as a cancel by the user, so it ends the sign-in
  // without a message.
  connect(&signInLimit_, &QTimer::timeout, this, &AccountConnection::cancelSignIn);

  // A stored token counts as connected before the service has been asked. Whether it is still
  // accepted shows at the first exchange, which clears the session on a 401.
  secrets_->read([this](SecretStore::Reading found) {
    loadingToken_ = false;
    if (found.kind == SecretStore::Reading::Kind::secret) {
      refreshToken_ = std::move(found.secret);
      setConnected(true);
    }
    // Emitted whatever the read found, so a listener waiting for the start to settle isn't left
    // waiting when there is no sign-in.
    emit tokenLoaded();
  });
}

AccountConnection::~AccountConnection() = default;

// Turns the status into a map for the views. Optional fields that are unset are left out of the
// map, so a view must test for the key; with no status at all the result is an invalid QVariant.
QVariant AccountConnection::statusForViews() const {
  if (!status_) return QVariant();
  const AccountStatus& s = *status_;
  QVariantMap map;
  map.insert(QStringLiteral("accountID"), QString::fromStdString(s.accountID));
  map.insert(QStringLiteral("onboarded"), s.onboarded);
  if (s.onboardedAt) map.insert(QStringLiteral("onboardedAt"), QString::fromStdString(*s.onboardedAt));
  map.insert(QStringLiteral("totalPrompts"), qint64(s.totalPrompts));
  map.insert(QStringLiteral("freeRemaining"), qint64(s.freeRemaining));
  map.insert(QStringLiteral("paid"), s.paid);
  if (s.inviteCode) map.insert(QStringLiteral("inviteCode"), QString::fromStdString(*s.inviteCode));
  if (s.dailyEmailDue) map.insert(QStringLiteral("dailyEmailDue"), qint64(*s.dailyEmailDue));
  return map;
}

// False while a keyring job is still under way. A process about to exit waits for this, or a
// delete might not be carried out.
bool AccountConnection::keyringIdle() const { return secrets_->idle(); }

QString AccountConnection::accountUrl() const { return settings_.serviceBase().toString(); }

// --- Sign-in ------------------------------------------------------------------

void AccountConnection::connectAccount() {
  // One operation at a time: busy_ covers sign-in, sign-out and exchange alike, so their chains
  // can't interleave on the shared token and lock.
  if (busy_ || loadingToken_) return;
  setBusy(true);
  setMessage(std::nullopt);
  configuration([this](Outcome<AccountConfiguration> config) {
    if (!config.value) return endConnect(config.failure);
    beginSignIn(*config.value);
  });
}

// Builds the authorization request with PKCE: only the hash of the verifier goes into the
// browser's URL, while the verifier itself stays in the closure until exchangeCode() sends it. A
// code caught on its way back can't be redeemed without it.
void AccountConnection::beginSignIn(const AccountConfiguration& config) {
  const std::string verifier = randomToken();
  // Comes back in the callback and must match there, which ties the answer to this very attempt
  // and not to an older or foreign one.
  const std::string state = randomToken();
  QUrl url = appendingPath(config.auth, QStringLiteral("oauth2/authorize"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
  query.addQueryItem(QStringLiteral("client_id"), config.macClient);
  query.addQueryItem(QStringLiteral("redirect_uri"), settings_.callbackUrl().toString());
  query.addQueryItem(QStringLiteral("scope"), QStringLiteral("openid"));
  query.addQueryItem(QStringLiteral("state"), QString::fromStdString(state));
  query.addQueryItem(QStringLiteral("code_challenge"), QString::fromStdString(codeChallenge(verifier)));
  query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
  url.setQuery(query);
  authenticate(url, [this, config, state, verifier](Outcome<QUrl> callback) {
    if (!callback.value) return endConnect(callback.failure);
    exchangeCode(config, *callback.value, state, verifier);
  });
}

// Parks the rest of the sign-in in signInDone_ until handleCallback(), cancelSignIn() or the time
// limit resumes it through finishWaiting().
void AccountConnection::authenticate(const QUrl& url, std::function<void(Outcome<QUrl>)> done) {
  // Has to be in place before the browser is opened, because a callback that arrives with no
  // signInDone_ is refused.
  signInDone_ = std::move(done);
  emit waitingForBrowserChanged();
  signInLimit_.start(options_.signInTimeout);
  const bool opened = options_.openBrowser(url);
  // The opener may already have delivered the callback.
  if (!opened && signInDone_) finishWaiting(Failure{Failure::Kind::platform, 0, kNoBrowser});
}

void AccountConnection::finishWaiting(Outcome<QUrl> result) {
  // Emptied before anything else runs, so a late callback, a cancel or the timer finds nothing to
  // finish and the chain goes on exactly once.
  auto done = std::exchange(signInDone_, nullptr);
  signInLimit_.stop();
  emit waitingForBrowserChanged();
  done(std::move(result));
}

// Returns false when no sign-in is waiting or the URL isn't a callback of this scheme, and the
// sign-in, if any, goes on waiting. A true result means only that the URL was taken;
// exchangeCode() checks its contents, and a bad one ends the sign-in.
bool AccountConnection::handleCallback(const QString& url) {
  if (!signInDone_ || !isCallbackUrl(url, settings_.callbackScheme())) return false;
  finishWaiting(QUrl(url, QUrl::StrictMode));
  return true;
}

void AccountConnection::cancelSignIn() {
  // The cancelled kind tells endConnect() to lower busy without showing a message. With no sign-in
  // waiting this does nothing.
  if (signInDone_) finishWaiting(Failure{Failure::Kind::cancelled, 0, QString()});
}

// Checks that the callback belongs to this attempt, trades its code for tokens, and stores the
// refresh token before the sign-in counts. A sign-in that can't be stored is not kept, as later
// exchanges go by the keyring item.
void AccountConnection::exchangeCode(const AccountConfiguration& config, const QUrl& callback,
                                     const std::string& state, const std::string& verifier) {
  const QUrl expected = settings_.callbackUrl();
  const QUrlQuery query(callback);
  const QString stateKey = QStringLiteral("state");
  const QString codeKey = QStringLiteral("code");
  // queryItemValue gives the first item of a name.
  const QString code = query.queryItemValue(codeKey, QUrl::FullyDecoded);
  // Scheme, host and path must equal the registered address, the state must be the one sent, and
  // the code must not be empty. An error reply from the sign-in page carries no code and so ends
  // here as well.
  if (callback.scheme().toLower() != expected.scheme() || callback.host() != expected.host() ||
      callback.path() != expected.path() || !query.hasQueryItem(stateKey) ||
      query.queryItemValue(stateKey, QUrl::FullyDecoded) != QString::fromStdString(state) || code.isEmpty()) {
    return endConnect(Failure{Failure::Kind::remote, 400, kSignInIncomplete});
  }
  // OAuth requires the same redirect_uri here as in the authorization request; both come from
  // settings_.callbackUrl(). The client_id is added by requestToken().
  std::map<std::string, std::string> fields = {
      {"grant_type", "authorization_code"},
      {"code", code.toStdString()},
      {"code_verifier", verifier},
      {"redirect_uri", expected.toString().toStdString()},
  };
  requestToken(config, std::move(fields), [this, config](Outcome<OAuthToken> token) {
    if (!token.value) return endConnect(token.failure);
    // Without a refresh token there is nothing to put in the keyring, and the access token alone
    // would not outlast its expiry.
    if (!token.value->refreshToken || token.value->refreshToken->empty()) {
      return endConnect(Failure{Failure::Kind::remote, 400, kKeychain});
    }
    const OAuthToken received = *token.value;
    const QString refresh = QString::fromStdString(*received.refreshToken);
    // Written under the lock: another process that compares the item with
    // the token it holds, and deletes it, must not do so in between.
    withSessionLock([this, config, received, refresh](bool) {
      secrets_->write(refresh, [this, config, received, refresh](bool saved) {
        // Given back before the network requests that follow, so other processes don't wait on
        // them. The release in endConnect() comes on top and also serves the paths that end before
        // the lock is taken.
        lock_->release();
        if (!saved) {
          // A refresh token that nobody holds must not stay valid.
          return revoke(config, {refresh}, [this] { endConnect(Failure{Failure::Kind::remote, 400, kKeychain}); });
        }
        signedIn(config, received, refresh);
      });
    });
  });
}

// Makes the stored sign-in current in memory, then reads the account once. From here on a failure
// leaves a message but no longer undoes the connection.
void AccountConnection::signedIn(const AccountConfiguration& config, const OAuthToken& received,
                                 const QString& refresh) {
  refreshToken_ = refresh;
  const QByteArray access = QByteArray::fromStdString(received.accessToken);
  // Kept as a point in time: a token received at 1000 with an expiresIn of 3600 expires at 4600
  // and is refreshed once 45 seconds or fewer are left.
  access_ = AccessToken{access, options_.clock() + received.expiresIn};
  setConnected(true);
  // Acknowledgements held from an earlier sign-in must not hide receipts from this account. Its
  // own are read back from the settings, by apply() when the account is new here, and by
  // reloadBookkeeping() at the next exchange.
  sent_.clear();
  // Lets the next sync() through at once, however recently the last one ran.
  lastSync_ = kDistantPast;
  // The sign-in stands even when this read fails.
  requestStatus(config, QStringLiteral("account"), access, std::nullopt, [this](Outcome<AccountStatus> status) {
    if (!status.value) return endConnect(status.failure);
    apply(*status.value);
    endConnect(std::nullopt);
  });
}

// The end of every sign-in chain, whether it succeeded, failed or was cancelled. An early return
// that skips it would leave busy_ set, and every later operation would be refused.
void AccountConnection::endConnect(std::optional<Failure> failure) {
  lock_->release();
  if (failure && failure->kind != Failure::Kind::cancelled) setMessage(failure->message);
  setBusy(false);
}

// --- Sign-out -----------------------------------------------------------------

void AccountConnection::disconnectAccount() {
  if (busy_ || loadingToken_) return;
  setBusy(true);
  // Whether or not the lock could be had: the user asked to be signed out.
  withSessionLock([this](bool) {
    secrets_->read([this](SecretStore::Reading found) {
      // The item is the sign-in to end; the token held here may be one that
      // another process has replaced since.
      std::vector<QString> tokens;
      // Tokens to revoke, the stored one first. The one in memory is added only if it differs, so
      // equal tokens are revoked once; if both differ, both are ended.
      if (found.kind == SecretStore::Reading::Kind::secret) tokens.push_back(found.secret);
      if (refreshToken_ && refreshToken_ != found.secret) tokens.push_back(*refreshToken_);
      const auto finish = [this] {
        // The lock and busy_ are held until the keyring delete reports back, so another process
        // can't read the item while it is being removed.
        clearSession(true, [this] {
          lock_->release();
          setBusy(false);
        });
      };
      if (tokens.empty()) return finish();
      configuration([this, tokens, finish](Outcome<AccountConfiguration> config) {
        // Without a configuration there is no address to send a revocation to; the sign-out then
        // goes on with the local session and the keyring item.
        if (!config.value) return finish();
        revoke(*config.value, tokens, finish);
      });
    });
  });
}

// Revokes the tokens one after another, calling itself from each reply with one token fewer, and
// runs done when the list is empty. Two tokens mean two requests in turn, each with its own time
// limit.
void AccountConnection::revoke(const AccountConfiguration& config, std::vector<QString> tokens,
                               std::function<void()> done) {
  if (tokens.empty()) return done();
  const QString token = tokens.front();
  tokens.erase(tokens.begin());
  ServiceRequest request;
  request.url = appendingPath(config.auth, QStringLiteral("oauth2/revoke"));
  request.method = "POST";
  request.contentType = kFormType;
  request.body = formBody({{"client_id", config.macClient.toStdString()}, {"token", token.toStdString()}});
  request.timeout = options_.revokeTimeout;
  // The reply is not looked at: nothing more can be done about a refusal.
  service_->send(request, [this, config, tokens = std::move(tokens), done = std::move(done)](ServiceReply) mutable {
    revoke(config, std::move(tokens), std::move(done));
  });
}

// Forgets everything tied to the sign-in, in memory at once and in the keyring if deleteItem is
// set. The acknowledged hashes and the last digest stay in the settings, so signing in again to
// the same account doesn't report old receipts anew.
void AccountConnection::clearSession(bool deleteItem, std::function<void()> then) {
  refreshToken_.reset();
  access_.reset();
  setStatus(std::nullopt);
  setMessage(std::nullopt);
  setConnected(false);
  sent_.clear();
  activeAccount_.reset();
  approvedSince_.reset();
  lastDigest_.reset();
  if (deleteItem) {
    // The continuation runs when the delete is done, which may be after this method has returned.
    secrets_->remove(std::move(then));
  } else if (then) {
    then();
  }
}

// --- Other processes -------------------------------------------------------------

void AccountConnection::withSessionLock(std::function<void(bool)> then) {
  // Passes true unless the wait ran out of patience. Exchanges give up on false, while sign-in and
  // sign-out go on regardless.
  lock_->acquire(options_.sessionLockPatience, [then = std::move(then)](SessionLock::Outcome outcome) {
    // A lock file that cannot be made serialises nothing, but it must not
    // keep the account from working either.
    then(outcome != SessionLock::Outcome::timedOut);
  });
}

// A cheap look at the keyring between two exchanges, without the lock or the network, so that a
// sign-out or a new token from another process shows up before the next sync is due.
void AccountConnection::followKeyring() {
  // A delete of this process's own, still under way, would look like a
  // sign-out elsewhere.
  if (followingKeyring_ || !secrets_->idle()) return;
  followingKeyring_ = true;
  // operations_ counts the operations begun, so one that both began and ended during the read is
  // noticed too, when busy_ alone would already be false again.
  secrets_->read([this, begun = operations_](SecretStore::Reading found) {
    followingKeyring_ = false;
    // An operation that began meanwhile reads the item itself, under the lock.
    if (busy_ || begun != operations_ || !connected_) return;
    adoptKeyring(found);
  });
}

// Brings the token in memory in line with the keyring item. Returns false only when the item is
// gone, and then the session is already cleared and the caller must stop.
bool AccountConnection::adoptKeyring(const SecretStore::Reading& found) {
  switch (found.kind) {
    case SecretStore::Reading::Kind::none:
      // Signed out in another process, which has revoked the token and
      // deleted the item: nothing to report, nothing to delete.
      clearSession(false);
      return false;
    case SecretStore::Reading::Kind::secret:
      if (refreshToken_ != found.secret) {
        // Refreshed, or signed in anew, elsewhere. The access token held
        // here may belong to a sign-in that has ended, so the next request
        // gets one of its own with the token found.
        refreshToken_ = found.secret;
        access_.reset();
      }
      return true;
    case SecretStore::Reading::Kind::unreadable:
      break;  // a locked keyring tells nothing: the token held stays in use
  }
  return true;
}

void AccountConnection::reloadBookkeeping() {
  // QSettings answers from what it read last; another process may have
  // written acknowledgements or a digest since.
  defaults_->sync();
  if (!activeAccount_) return;
  // Adds to sent_ and takes nothing away, so hashes acknowledged here stay known whatever the file
  // says.
  for (const QString& hash : defaults_->value(approvedKey(*activeAccount_)).toStringList()) {
    sent_.insert(hash.toStdString());
  }
  if (std::optional<LastDigest> stored = storedDigest(*activeAccount_)) lastDigest_ = stored;
}

std::optional<AccountConnection::LastDigest> AccountConnection::storedDigest(const std::string& account) const {
  const QStringList stored = defaults_->value(lastDigestKey(account)).toStringList();
  // Stored as two decimal strings, the due time and then the sending time, both in Unix seconds.
  // Any other shape counts as no digest sent, which at worst sends one again.
  if (stored.size() != 2) return std::nullopt;
  bool dueRead = false;
  bool sentRead = false;
  LastDigest last{stored[0].toLongLong(&dueRead), stored[1].toLongLong(&sentRead)};
  if (!dueRead || !sentRead) return std::nullopt;
  return last;
}

// --- Sync ---------------------------------------------------------------------

bool AccountConnection::sync(std::shared_ptr<const std::vector<Receipt>> receipts,
                             std::optional<bool> digestCoverage) {
  // A null list counts as empty, which also clears what was shown before.
  if (!receipts) receipts = std::make_shared<const std::vector<Receipt>>();
  // Compares the pointers first, so the same shared list costs nothing; an equal copy doesn't
  // replace the list or emit the signal. This happens before the checks below, so the shown
  // receipts stay current even without an account.
  if (receipts != shown_ && *receipts != *shown_) {
    shown_ = std::move(receipts);
    emit shownReceiptsChanged();
  }
  if (!connected_ || busy_ || loadingToken_) return false;
  const Instant now = options_.clock();
  if (now - lastSync_ < kMinSyncGap) {
    followKeyring();
    return false;
  }
  // Set when the exchange begins, not when it succeeds, so failed exchanges are spaced by the same
  // gap.
  lastSync_ = now;
  beginExchange(false, shown_, digestCoverage);
  // Means that an exchange was started; its result arrives later through the status, message and
  // busy signals.
  return true;
}

bool AccountConnection::readStatus() {
  // Not subject to the sync gap, and lastSync_ is left alone, so reading the status doesn't delay
  // the next sync.
  if (!connected_ || busy_ || loadingToken_) return false;
  beginExchange(true, shown_, std::nullopt);
  return true;
}

// Takes the lock, adopts the stored token and reloads the bookkeeping, in that order, before any
// request. A refresh made with a token that another process has already replaced could be refused
// and would then end the sign-in.
void AccountConnection::beginExchange(bool statusOnly, std::shared_ptr<const std::vector<Receipt>> receipts,
                                      std::optional<bool> coverage) {
  setBusy(true);
  withSessionLock([this, statusOnly, receipts, coverage](bool locked) {
    if (!locked) return endExchange(Failure{Failure::Kind::remote, 503, kAccountUnavailable}, statusOnly);
    // From here to endExchange no other process refreshes, signs in or out,
    // or writes the bookkeeping.
    secrets_->read([this, statusOnly, receipts, coverage](SecretStore::Reading found) {
      if (!adoptKeyring(found)) return endExchange(std::nullopt, statusOnly);
      reloadBookkeeping();
      exchange(statusOnly, receipts, coverage);
    });
  });
}

// The requests of one exchange: configuration, access token, account status, then usage and digest
// unless only the status was asked for. The first failure skips the rest and goes to
// endExchange().
void AccountConnection::exchange(bool statusOnly, std::shared_ptr<const std::vector<Receipt>> receipts,
                                 std::optional<bool> coverage) {
  configuration([this, statusOnly, receipts, coverage](Outcome<AccountConfiguration> found) {
    if (!found.value) return endExchange(found.failure, statusOnly);
    const AccountConfiguration config = *found.value;
    validAccessToken(config, [this, statusOnly, receipts, coverage, config](Outcome<QByteArray> token) {
      if (!token.value) return endExchange(token.failure, statusOnly);
      const QByteArray access = *token.value;
      requestStatus(config, QStringLiteral("account"), access, std::nullopt,
                    [this, statusOnly, receipts, coverage, config, access](Outcome<AccountStatus> status) {
                      if (!status.value) return endExchange(status.failure, statusOnly);
                      apply(*status.value);
                      setMessage(std::nullopt);
                      // Until setup is finished in the web account nothing is reported.
                      if (statusOnly || !approvedSince_) return endExchange(std::nullopt);
                      uploadUsage(config, access, receipts, coverage);
                    });
    });
  });
}

// Picks the receipts to report: those with a prompt, dated at or after approvedSince_, and not yet
// acknowledged. approvedSince_ must be set, which exchange() checks before it calls uploadUsage().
std::vector<std::string> AccountConnection::newHashes(const std::vector<Receipt>& receipts) {
  std::vector<std::string> hashes;
  // The list is newest first: walking it backwards reports the oldest first.
  for (auto it = receipts.rbegin(); it != receipts.rend() && hashes.size() < kMaxHashesPerUpload; ++it) {
    if (!it->prompt || it->date < *approvedSince_) continue;
    // Syncs walk the same receipts again and again, so each hash is computed once and kept under
    // the receipt's id.
    auto cached = receiptHashes_.find(it->id.view());
    if (cached == receiptHashes_.end()) cached = receiptHashes_.emplace(std::string(it->id), receiptHash(it->id)).first;
    if (!sent_.count(cached->second)) hashes.push_back(cached->second);
  }
  return hashes;
}

void AccountConnection::uploadUsage(const AccountConfiguration& config, const QByteArray& token,
                                    std::shared_ptr<const std::vector<Receipt>> receipts,
                                    std::optional<bool> coverage) {
  const std::vector<std::string> hashes = newHashes(*receipts);
  // New hashes go out at once. With none, the request is skipped until an hour has passed since
  // the last accepted usage upload, which counts as a heartbeat too.
  if (hashes.empty() && options_.clock() - lastHeartbeat_ < kHeartbeatInterval) {
    return uploadDigestIfDue(config, token, coverage);
  }
  // An empty list is the heartbeat.
  requestStatus(config, QStringLiteral("usage"), token, QByteArray::fromStdString(encodeUsage(hashes)),
                [this, config, token, coverage](Outcome<AccountStatus> status) {
                  if (!status.value) return endExchange(status.failure);
                  apply(*status.value);
                  lastHeartbeat_ = options_.clock();
                  // Only hashes the service names are marked as sent. One left out is offered
                  // again by the next sync, so a partly accepted upload loses nothing.
                  if (status.value->acknowledged && !status.value->acknowledged->empty()) {
                    sent_.insert(status.value->acknowledged->begin(), status.value->acknowledged->end());
                    storeApproved();
                  }
                  uploadDigestIfDue(config, token, coverage);
                });
}

void AccountConnection::storeApproved() {
  if (!activeAccount_) return;
  QStringList hashes;
  hashes.reserve(static_cast<qsizetype>(sent_.size()));
  for (const std::string& hash : sent_) hashes.push_back(QString::fromStdString(hash));
  // Replaces the whole stored list. That drops nothing another process wrote, because
  // reloadBookkeeping() merged its entries into sent_ under this same lock.
  defaults_->setValue(approvedKey(*activeAccount_), hashes);
  // Written out now: the next process to take the lock reads the file.
  defaults_->sync();
}

void AccountConnection::uploadDigestIfDue(const AccountConfiguration& config, const QByteArray& token,
                                          std::optional<bool> coverage) {
  // Uses the status that apply() stored last, which is the usage reply's if there was an upload.
  // Without a due time, or without a word on coverage from the caller, no digest is sent.
  if (!status_ || !status_->dailyEmailDue || !coverage) return endExchange(std::nullopt);
  uploadDigest(*status_->dailyEmailDue, !*coverage, token, config, [this] { endExchange(std::nullopt); });
}

void AccountConnection::uploadDigest(int64_t due, bool partial, const QByteArray& token,
                                     const AccountConfiguration& config, std::function<void()> done) {
  const double unix = unixFromInstant(options_.clock());
  // Casting an infinite or NaN double to an integer is undefined, so such a clock reading becomes
  // 0.
  const int64_t now = std::isfinite(unix) ? static_cast<int64_t>(unix) : 0;
  // Holds back a repeat for the same due time within the guard, unless the due time has passed
  // since the last sending. With due 1000, a digest sent at 900 is sent again at 1000, although
  // only 100 seconds have gone by; one sent at 1000 is held back until 1300.
  if (lastDigest_ && lastDigest_->due == due && now - lastDigest_->sentAt <= kDigestResendGuard &&
      !(now >= due && lastDigest_->sentAt < due)) {
    return done();
  }
  QString device = defaults_->value(QLatin1String(kDeviceKey)).toString();
  // Made once and then reused from the settings, so the service sees the same device in every
  // digest.
  if (device.isEmpty()) device = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
  defaults_->setValue(QLatin1String(kDeviceKey), device);
  const std::string body =
      encodeDigest(due, device.toStdString(), now, summarizeDigest(*shown_, due, partial));
  requestApi(config, QStringLiteral("daily-email/snapshot"), token, QByteArray::fromStdString(body),
             [this, due, now, done](Outcome<QByteArray> reply) {
               // A failed upload is tried again by a later sync, without a message.
               if (reply.value && decodeSnapshotResponse(reply.value->toStdString()).ok()) {
                 // Recorded only after a reply that can be decoded, so a failed upload doesn't
                 // start the resend guard.
                 lastDigest_ = LastDigest{due, now};
                 if (activeAccount_) {
                   defaults_->setValue(lastDigestKey(*activeAccount_),
                                       QStringList{QString::number(due), QString::number(now)});
                 }
               }
               // Runs after a failure as well, because a newly made device id has to reach the
               // file either way.
               defaults_->sync();
               done();
             });
}

// The end of every exchange. A remote 401, from a request or a refused refresh, ends the session;
// other failures leave the sign-in as it is and set a message. No failure leaves the message
// alone, as exchange() has cleared it already.
void AccountConnection::endExchange(std::optional<Failure> failure, bool statusOnly) {
  const auto finish = [this] {
    lock_->release();
    setBusy(false);
  };
  if (failure) {
    if (failure->kind == Failure::Kind::remote && failure->status == 401) {
      // Still under the lock, so the item is the one this exchange read and
      // used: deleting it ends no newer sign-in of another process.
      clearSession(true, finish);
      // Must follow clearSession(), which wipes the message.
      setMessage(kSessionExpired);
      return;
    }
    // A status read alone (the terminal's) says what failed; the sync only
    // that it will try again.
    setMessage(statusOnly ? failure->message : kNotSynced);
  }
  finish();
}

// Takes over a status reply. When the account differs from the last one, its acknowledgements and
// last digest are loaded before the new status is published, so nothing from the previous account
// filters the next upload.
void AccountConnection::apply(const AccountStatus& status) {
  if (!activeAccount_ || *activeAccount_ != status.accountID) {
    activeAccount_ = status.accountID;
    const QStringList stored = defaults_->value(approvedKey(status.accountID)).toStringList();
    sent_.clear();
    for (const QString& hash : stored) sent_.insert(hash.toStdString());
    // An account new to this object gets a usage request at its first sync, even with nothing to
    // report.
    lastHeartbeat_ = kDistantPast;
    lastDigest_ = storedDigest(status.accountID);
  }
  // Parsed again while no counting start is known, too: an account that was
  // not onboarded yet keeps its onboardedAt when it becomes onboarded.
  if (status.onboardedAt && (!status_ || status_->onboardedAt != status.onboardedAt || !approvedSince_)) {
    approvedSince_ = parseOnboardedAt(*status.onboardedAt);
  }
  // With no counting start, exchange() stops after the status and uploads neither usage nor a
  // digest.
  if (!status.onboarded) approvedSince_.reset();
  setStatus(status);
}

// --- Configuration, tokens, requests --------------------------------------------

void AccountConnection::configuration(std::function<void(Outcome<AccountConfiguration>)> done) {
  // Fetched once per object and then answered from memory, in which case done runs before this
  // call returns. Failures aren't kept, so the next operation asks again.
  if (config_) return done(*config_);
  const QUrl base = settings_.serviceBase();
  if (base.isEmpty()) return done(Failure{Failure::Kind::remote, 503, kUnavailable});
  ServiceRequest request;
  request.url = appendingPath(base, QStringLiteral("config.json"));
  request.timeout = options_.configurationTimeout;
  service_->send(request, [this, done = std::move(done)](ServiceReply reply) {
    // No HTTP status means the request failed below HTTP, and the system's own text is passed on.
    // A reply other than 200, or one that can't be decoded, reads as accounts being unavailable.
    if (!reply.status) return done(Failure{Failure::Kind::platform, 0, reply.failure});
    std::optional<AccountConfiguration> decoded;
    if (*reply.status == 200) decoded = decodeConfiguration(reply.body.toStdString(), settings_);
    if (!decoded) return done(Failure{Failure::Kind::remote, 503, kUnavailable});
    config_ = std::move(decoded);
    done(*config_);
  });
}

// Hands over the access token held, or gets a new one with the refresh token. Call it under the
// session lock: the service may replace the refresh token, and the replacement must reach the
// keyring before another process reads the old one.
void AccountConnection::validAccessToken(const AccountConfiguration& config,
                                         std::function<void(Outcome<QByteArray>)> done) {
  if (access_ && access_->expires - options_.clock() > kAccessTokenMargin) return done(access_->token);
  if (!refreshToken_) return done(Failure{Failure::Kind::remote, 401, kSignInAgain});
  std::map<std::string, std::string> fields = {{"grant_type", "refresh_token"},
                                               {"refresh_token", refreshToken_->toStdString()}};
  requestToken(config, std::move(fields), [this, config, done = std::move(done)](Outcome<OAuthToken> token) {
    if (!token.value) return done(token.failure);
    const QByteArray access = QByteArray::fromStdString(token.value->accessToken);
    access_ = AccessToken{access, options_.clock() + token.value->expiresIn};
    // The service may leave the refresh token as it is; then the stored one stays valid and the
    // keyring isn't touched.
    if (!token.value->refreshToken || token.value->refreshToken->empty()) return done(access);
    const QString rotated = QString::fromStdString(*token.value->refreshToken);
    secrets_->write(rotated, [this, config, rotated, access, done](bool saved) {
      if (saved) {
        // Changed only once the keyring holds the new token, so that after a failed write
        // refreshToken_ still names the old one, to be revoked below.
        refreshToken_ = rotated;
        return done(access);
      }
      // The sign-in ends here, and neither token may stay valid with nobody
      // using it: not the new one, and not the old one either, which stays
      // in the keyring that refused the write.
      std::vector<QString> tokens{rotated};
      if (refreshToken_) tokens.push_back(*refreshToken_);
      revoke(config, std::move(tokens), [done] { done(Failure{Failure::Kind::remote, 401, kSignInAgain}); });
    });
  });
}

void AccountConnection::requestToken(const AccountConfiguration& config, std::map<std::string, std::string> fields,
                                     std::function<void(Outcome<OAuthToken>)> done) {
  // Read before the fields are encoded, because the reply handler treats a 400 differently for a
  // refresh.
  const bool refreshing = fields["grant_type"] == "refresh_token";
  fields["client_id"] = config.macClient.toStdString();
  ServiceRequest request;
  request.url = appendingPath(config.auth, QStringLiteral("oauth2/token"));
  request.method = "POST";
  request.contentType = kFormType;
  request.body = formBody(fields);
  request.timeout = options_.tokenTimeout;
  service_->send(request, [refreshing, done = std::move(done)](ServiceReply reply) {
    if (reply.status == 200) {
      auto token = decodeToken(reply.body.toStdString());
      // Not a remote 401, so a garbled reply fails this attempt but doesn't sign the user out.
      if (!token.ok()) return done(Failure{Failure::Kind::platform, 0, kUnreadableReply});
      return done(std::move(token).value());
    }
    // A refused refresh token (400 invalid_grant) means the sign-in is over.
    const int64_t status = !reply.status ? 503 : (*reply.status == 400 && refreshing ? 401 : *reply.status);
    done(Failure{Failure::Kind::remote, status, kSignInFailed});
  });
}

void AccountConnection::requestApi(const AccountConfiguration& config, const QString& path, const QByteArray& token,
                                   std::optional<QByteArray> body, std::function<void(Outcome<QByteArray>)> done) {
  ServiceRequest request;
  request.url = appendingPath(config.api, path);
  // The presence of a body decides the method: even an empty usage list is sent as a POST, while a
  // request without one keeps the defaults of ServiceRequest.
  if (body) {
    request.method = "POST";
    request.contentType = "application/json";
    request.body = std::move(*body);
  }
  request.bearer = token;
  request.timeout = options_.apiTimeout;
  service_->send(request, [done = std::move(done)](ServiceReply reply) {
    if (reply.status != 200) {
      // The real status is passed on because endExchange() looks for 401; a request without any
      // reply becomes 503 and so can't end the session.
      return done(Failure{Failure::Kind::remote, reply.status.value_or(503), kAccountUnavailable});
    }
    done(std::move(reply.body));
  });
}

void AccountConnection::requestStatus(const AccountConfiguration& config, const QString& path,
                                      const QByteArray& token, std::optional<QByteArray> body,
                                      std::function<void(Outcome<AccountStatus>)> done) {
  requestApi(config, path, token, std::move(body), [done = std::move(done)](Outcome<QByteArray> reply) {
    if (!reply.value) return done(reply.failure);
    auto status = decodeAccountStatus(reply.value->toStdString());
    // A 200 that can't be decoded is still a failure, but its status keeps it apart from a 401 and
    // the sign-in stands.
    if (!status.ok()) return done(Failure{Failure::Kind::remote, 200, kAccountUnavailable});
    done(std::move(status).value());
  });
}

// --- Published properties --------------------------------------------------------

void AccountConnection::setStatus(std::optional<AccountStatus> status) {
  // As in the other setters, an equal value emits nothing, so a sync that brings no change causes
  // no redraw.
  if (status == status_) return;
  status_ = std::move(status);
  emit statusChanged();
}

void AccountConnection::setMessage(std::optional<QString> message) {
  if (message == message_) return;
  message_ = std::move(message);
  emit messageChanged();
}

void AccountConnection::setConnected(bool connected) {
  if (connected == connected_) return;
  connected_ = connected;
  emit connectedChanged();
}

void AccountConnection::setBusy(bool busy) {
  if (busy == busy_) return;
  // Counts on the rise only; followKeyring() compares the number to find out whether an operation
  // began during its read.
  if (busy) ++operations_;
  busy_ = busy;
  emit busyChanged();
}

}  // namespace tq
