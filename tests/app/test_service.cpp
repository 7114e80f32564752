/*
 * Answers HTTPS requests on a loopback port from state that a test can read and change between
 * calls. Bytes from a connection gather in its own buffer until a whole request is there; the
 * request is then recorded, answered by the test's override or the built-in routes, and written
 * back on the same connection. The sign-in routes share state: an authorize request leaves a code,
 * a challenge and a redirect address, and the token exchange checks against them, so authorize has
 * to come first. Tokens handed out there decide which API calls get past the 401.
 */
#include "tests/app/test_service.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <memory>

namespace tq::testing_service {

namespace {

// Aborts the whole test program when the file cannot be opened, so callers need no error path.
QByteArray readData(const char* name) {
  QFile file(QStringLiteral(TQ_TEST_DATA_DIR "/tls/") + QLatin1String(name));
  if (!file.open(QIODevice::ReadOnly)) qFatal("test data %s is missing", name);
  return file.readAll();
}

QByteArray reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    default: return "Status";
  }
}

}  // namespace

TestService::TestService() {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(QSslCertificate(readData("server.pem")));
  // The algorithm has to match the key file: QSslKey yields a null key when told the wrong one.
  tls.setPrivateKey(QSslKey(readData("server.key"), QSsl::Ec));
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients show no certificate
  server_.setSslConfiguration(tls);
  // QSslServer queues a socket here once its handshake is done. The loop empties the queue, and
  // the cast holds because the queued sockets are QSslSockets.
  connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) serve(static_cast<QSslSocket*>(socket));
  });
  // Port 0 lets the system pick a free one, so several test processes can run side by side.
  if (!server_.listen(QHostAddress::LocalHost, 0)) qFatal("the test service cannot listen");

  // Built only after listen(), because origin() reads the port the system chose.
  QJsonObject config;
  config.insert(QStringLiteral("auth"), origin() + QStringLiteral("/identity/"));
  config.insert(QStringLiteral("api"), origin() + QStringLiteral("/api/"));
  config.insert(QStringLiteral("macClient"), clientID);
  configJson = QJsonDocument(config).toJson(QJsonDocument::Compact);
}

QList<QSslCertificate> TestService::authority() { return {QSslCertificate(readData("ca.pem"))}; }

// The redirect is left unfollowed because its target is the application's callback, which is
// wanted as text. `done` gets an empty string when the request fails or the reply has no Location.
// With `network` as the context object, `done` is not called once `network` is gone.
void TestService::followSignIn(QNetworkAccessManager& network, const QUrl& url, std::function<void(QString)> done) {
  QNetworkRequest request(url);
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.addCaCertificates(authority());
  request.setSslConfiguration(tls);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = network.get(request);
  QObject::connect(reply, &QNetworkReply::finished, &network, [reply, done = std::move(done)] {
    reply->deleteLater();
    done(QString::fromUtf8(reply->rawHeader("Location")));
  });
}

QString TestService::origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(server_.serverPort()); }

// Both host suffixes are the bare address without a port, the host that the default configJson
// names for the identity service and the API.
AccountSettings TestService::settingsAt(const QString& origin, const QString& name) {
  AccountSettings settings;
  settings.serviceUrl = origin + QStringLiteral("/account/");
  settings.identityHostSuffix = QStringLiteral("127.0.0.1");
  settings.apiHostSuffix = QStringLiteral("127.0.0.1");
  settings.applicationId = QStringLiteral("test.tallyquill.") + name;
  settings.buildNumber = QStringLiteral("7");
  return settings;
}

// Compares the decoded path alone, without the query. The result holds copies, so it stays valid
// while `requests` grows.
std::vector<Request> TestService::requestsTo(const QString& path) const {
  std::vector<Request> out;
  for (const Request& request : requests) {
    if (request.path == path) out.push_back(request);
  }
  return out;
}

void TestService::serve(QSslSocket* socket) {
  // Shared by pointer because the readyRead handler outlives this call and needs the same buffer
  // and flag each time it runs.
  auto buffer = std::make_shared<QByteArray>();
  auto silenced = std::make_shared<bool>(false);
  connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
  connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer, silenced] {
    *buffer += socket->readAll();
    // One request after another on a kept-alive connection.
    while (!*silenced) {
      std::optional<Request> request = takeRequest(*buffer);
      // The request is still incomplete; its bytes stay in the buffer and the next readyRead tries
      // again.
      if (!request) return;
      requests.push_back(*request);
      Reply reply = answer(*request);
      // The request is already recorded at this point. The flag stops the loop for good, so later
      // requests on this connection are neither recorded nor answered.
      if (reply.mode == Reply::Mode::never) {
        *silenced = true;
        return;
      }
      send(socket, reply);
      if (reply.mode == Reply::Mode::closeMidway) {
        // Closes only after the pending bytes are written, so the client does receive the headers
        // and the short body.
        socket->disconnectFromHost();
        return;
      }
    }
  });
}

// Takes one complete request off the front of the buffer, or returns nothing and leaves the buffer
// as it was. Bytes after the request stay, as they begin the next one.
std::optional<Request> TestService::takeRequest(QByteArray& buffer) {
  const qsizetype end = buffer.indexOf("\r\n\r\n");
  if (end < 0) return std::nullopt;
  const QList<QByteArray> lines = buffer.left(end).split('\n');
  Request request;
  const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
  request.method = start.value(0);
  // QUrl needs a full address to split the target into path and query; the host put in front is
  // never looked at.
  const QUrl target(QString::fromUtf8(QByteArray("https://host") + start.value(1)));
  request.path = target.path();
  request.query = QUrlQuery(target);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
  }
  // A missing header reads as 0, meaning no body.
  const qsizetype length = request.header("content-length").toLongLong();
  // The 4 is the blank line's "\r\n\r\n". With the headers ending at 100 and a length of 20, the
  // request is complete at 124 bytes.
  if (buffer.size() < end + 4 + length) return std::nullopt;
  request.body = buffer.mid(end + 4, length);
  buffer.remove(0, end + 4 + length);
  return request;
}

void TestService::send(QSslSocket* socket, const Reply& reply) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonOf(reply.status) + "\r\n";
  if (!reply.contentType.isEmpty()) head += "Content-Type: " + reply.contentType + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  // For closeMidway the length is ten times the truth: the 64 bytes of cutOff() are announced as
  // 640, so the client is still waiting when the connection closes.
  const qsizetype promised = reply.mode == Reply::Mode::closeMidway ? reply.body.size() * 10 : reply.body.size();
  head += "Content-Length: " + QByteArray::number(promised) + "\r\n\r\n";
  socket->write(head + reply.body);
}

bool TestService::authorized(const Request& request) const {
  const QByteArray value = request.header("authorization");
  // 7 is the length of "Bearer " with its space; the rest must match a token in the set exactly.
  return value.startsWith("Bearer ") && validAccessTokens.count(value.mid(7));
}

// A null `acknowledged` leaves the field out of the reply, while an empty list gives an empty
// array.
QByteArray TestService::statusJson(const std::vector<std::string>* acknowledged) const {
  QJsonObject status;
  status.insert(QStringLiteral("accountID"), QString::fromStdString(accountID));
  status.insert(QStringLiteral("onboarded"), onboarded);
  if (onboardedAt) status.insert(QStringLiteral("onboardedAt"), QString::fromStdString(*onboardedAt));
  // The cast picks one QJsonValue constructor; where int64_t is a long, the call would be
  // ambiguous without it.
  status.insert(QStringLiteral("totalPrompts"), qint64(totalPrompts));
  status.insert(QStringLiteral("freeRemaining"), 10);
  status.insert(QStringLiteral("paid"), false);
  status.insert(QStringLiteral("inviteCode"), QStringLiteral("INVITE"));
  if (dailyEmailDue) status.insert(QStringLiteral("dailyEmailDue"), qint64(*dailyEmailDue));
  if (acknowledged) {
    QJsonArray ids;
    for (const std::string& id : *acknowledged) ids.append(QString::fromStdString(id));
    status.insert(QStringLiteral("acknowledged"), ids);
  }
  return QJsonDocument(status).toJson(QJsonDocument::Compact);
}

Reply TestService::answer(const Request& request) {
  // Overrides come before the token check, so an overridden API path answers without a valid
  // token. An override that returns nothing has still seen the request and lets the built-in
  // answer follow.
  if (auto found = overrides.find(request.path); found != overrides.end()) {
    if (std::optional<Reply> reply = found->second(request)) return *reply;
  }
  const QString& path = request.path;
  if (path == QLatin1String("/account/config.json")) return Reply::json(configJson);
  if (path == QLatin1String("/identity/oauth2/authorize")) {
    // What the hosted sign-in page does once the user has signed in.
    lastChallenge = request.query.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded);
    redirectUri_ = request.query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    // Each authorize request replaces the code, challenge and redirect address of the one before,
    // so only the latest sign-in can be exchanged.
    issuedCode_ = QStringLiteral("code-%1").arg(++issued_);
    QUrl callback(redirectUri_);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("code"), issuedCode_);
    query.addQueryItem(QStringLiteral("state"),
                       request.query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
    callback.setQuery(query);
    return Reply::redirect(callback.toString(QUrl::FullyEncoded), 302);
  }
  if (path == QLatin1String("/identity/oauth2/token")) return tokenReply(request);
  if (path == QLatin1String("/identity/oauth2/revoke")) {
    // An unknown token gets the same successful reply. Access tokens already handed out stay
    // valid.
    validRefreshTokens.erase(request.form().queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded));
    return Reply::json({});
  }
  // Checked before the API routes, so an unknown path under /api/ gives 401 without a token and
  // 404 with one.
  if (path.startsWith(QLatin1String("/api/")) && !authorized(request)) return Reply::failure(401);
  if (path == QLatin1String("/api/account")) return Reply::json(statusJson(nullptr));
  if (path == QLatin1String("/api/usage")) {
    std::vector<std::string> ids;
    // A body that is not JSON, or has no "ids", reads as an empty list and is recorded as an empty
    // upload.
    for (const QJsonValue id : QJsonDocument::fromJson(request.body).object().value(QStringLiteral("ids")).toArray()) {
      ids.push_back(id.toString().toStdString());
    }
    uploads.push_back(ids);
    // Counts ids as sent: the same three uploaded twice add six. The sum comes before statusJson
    // so that the reply shows the new total.
    totalPrompts += static_cast<int64_t>(ids.size());
    return Reply::json(statusJson(acknowledgeUploads ? &ids : nullptr));
  }
  if (path == QLatin1String("/api/daily-email/snapshot")) return Reply::json(R"({"accepted":true})");
  return Reply::failure(404);
}

Reply TestService::tokenReply(const Request& request) {
  const QUrlQuery form = request.form();
  const auto field = [&form](const char* name) { return form.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
  if (field("client_id") != clientID) return Reply::json(R"({"error":"invalid_client"})", 400);
  QJsonObject token;
  // Codes and tokens draw on one counter. After code-1 the exchange gives access-2 and refresh-2,
  // and a rotating refresh then gives access-3 and refresh-3. A refused grant uses up a number
  // too.
  const QByteArray access = "access-" + QByteArray::number(++issued_);
  token.insert(QStringLiteral("access_token"), QString::fromUtf8(access));
  token.insert(QStringLiteral("expires_in"), expiresIn);
  token.insert(QStringLiteral("token_type"), QStringLiteral("Bearer"));
  if (field("grant_type") == QLatin1String("authorization_code")) {
    // The S256 form of PKCE: the verifier's 32-byte SHA-256 digest as unpadded base64url, 43
    // characters, must equal the challenge from the authorize request.
    const QByteArray challenge = QCryptographicHash::hash(field("code_verifier").toUtf8(), QCryptographicHash::Sha256)
                                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    if (field("code") != issuedCode_ || QString::fromLatin1(challenge) != lastChallenge ||
        field("redirect_uri") != redirectUri_) {
      return Reply::json(R"({"error":"invalid_grant"})", 400);
    }
    issuedCode_.clear();  // a code is good for one exchange
    if (giveRefreshToken) {
      const QString refresh = QStringLiteral("refresh-%1").arg(issued_);
      validRefreshTokens.insert(refresh);
      token.insert(QStringLiteral("refresh_token"), refresh);
    }
  } else if (field("grant_type") == QLatin1String("refresh_token")) {
    if (!validRefreshTokens.count(field("refresh_token"))) return Reply::json(R"({"error":"invalid_grant"})", 400);
    // Without rotation the reply carries no refresh token and the client's present one stays good;
    // with it the old one stops working at once.
    if (rotateRefreshTokens) {
      validRefreshTokens.erase(field("refresh_token"));
      const QString refresh = QStringLiteral("refresh-%1").arg(issued_);
      validRefreshTokens.insert(refresh);
      token.insert(QStringLiteral("refresh_token"), refresh);
    }
  } else {
    return Reply::json(R"({"error":"unsupported_grant_type"})", 400);
  }
  // Reached only when the grant was accepted. `expiresIn` is merely reported: a token works until
  // a test takes it out of the set.
  validAccessTokens.insert(access);
  return Reply::json(QJsonDocument(token).toJson(QJsonDocument::Compact));
}

}  // namespace tq::testing_service
