// The account service, its identity service and the account API in one small
// HTTPS server on 127.0.0.1, running on the test's own event loop. Its
// certificate is signed by a test-only authority (data/tls) that only the
// clients given authority() trust. It records every request, plays the
// service's part of the sign-in (PKCE included) and the sync, and can be told
// to answer any path in a broken way. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QSslServer>
#include <QString>
#include <QUrlQuery>

#include "app/account_settings.h"

class QNetworkAccessManager;
class QSslSocket;
class QUrl;

namespace tq::testing_service {

struct Request {
  QByteArray method;
  QString path;
  QUrlQuery query;
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;

  QByteArray header(const char* name) const { return headers.value(QByteArray(name)); }
  // The body read as a form (our bodies never use "+" for a space).
  QUrlQuery form() const { return QUrlQuery(QString::fromUtf8(body)); }
};

struct Reply {
  enum class Mode {
    whole,        // status, headers and body
    never,        // nothing at all; the connection stays open
    closeMidway,  // the headers promise more body than is sent, then the connection closes
  };
  int status = 200;
  QByteArray body;
  QByteArray contentType = "application/json";
  QList<std::pair<QByteArray, QByteArray>> headers;
  Mode mode = Mode::whole;

  static Reply json(QByteArray body, int status = 200) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
  }
  static Reply failure(int status) { return json(R"({"error":"failure"})", status); }
  static Reply malformed() { return json(R"({"accountID": "a", "onboarded":)"); }
  static Reply page(QByteArray html) {
    Reply reply = json(std::move(html));
    reply.contentType = "text/html";
    return reply;
  }
  static Reply silence() {
    Reply reply;
    reply.mode = Mode::never;
    return reply;
  }
  static Reply cutOff() {
    Reply reply = json(QByteArray(64, 'x'));
    reply.mode = Mode::closeMidway;
    return reply;
  }
  static Reply redirect(const QString& location, int status = 307) {
    Reply reply = json({}, status);
    reply.contentType = "text/plain";
    reply.headers.push_back({"Location", location.toUtf8()});
    return reply;
  }
};

class TestService : public QObject {
  Q_OBJECT

 public:
  TestService();

  // The authority that signed the server's certificate.
  static QList<QSslCertificate> authority();

  // Plays the user's browser on the sign-in page at `url`: fetches it
  // (trusting the authority above) and calls `done` with the callback URL
  // it redirects to.
  static void followSignIn(QNetworkAccessManager& network, const QUrl& url, std::function<void(QString)> done);

  QString origin() const;  // https://127.0.0.1:<port>
  // Settings that point a connection here, with its own keyring item and
  // callback scheme named after `name` (one per test).
  AccountSettings settings(const QString& name) const { return settingsAt(origin(), name); }
  // The same for the service at `origin`, for a process of the test's own.
  static AccountSettings settingsAt(const QString& origin, const QString& name);

  // Everything received, in order; and the requests to one path.
  std::vector<Request> requests;
  std::vector<Request> requestsTo(const QString& path) const;

  // A reply for a path that replaces the service's own; none: the service answers.
  std::map<QString, std::function<std::optional<Reply>(const Request&)>> overrides;
  void replyTo(const QString& path, Reply reply) {
    overrides[path] = [reply](const Request&) { return reply; };
  }

  // What config.json says; by default the identity service and the API here.
  QByteArray configJson;

  // The account behind the API.
  std::string accountID = "account-1";
  bool onboarded = true;
  std::optional<std::string> onboardedAt = "2025-01-01T00:00:00.000Z";
  int64_t totalPrompts = 0;
  std::optional<int64_t> dailyEmailDue;
  bool acknowledgeUploads = true;  // the usage reply lists the hashes it got
  std::vector<std::vector<std::string>> uploads;  // the ids of each usage upload

  // The identity service's state.
  QString clientID = QStringLiteral("tq-desktop");
  std::set<QString> validRefreshTokens;
  std::set<QByteArray> validAccessTokens;
  bool rotateRefreshTokens = false;  // a refresh also hands out a new refresh token
  bool giveRefreshToken = true;      // the code exchange hands out a refresh token
  double expiresIn = 3600;
  QString lastChallenge;  // code_challenge of the latest authorize request

 private:
  void serve(QSslSocket* socket);
  std::optional<Request> takeRequest(QByteArray& buffer);
  Reply answer(const Request& request);
  Reply tokenReply(const Request& request);
  QByteArray statusJson(const std::vector<std::string>* acknowledged) const;
  bool authorized(const Request& request) const;
  static void send(QSslSocket* socket, const Reply& reply);

  QSslServer server_;
  QString issuedCode_;
  QString redirectUri_;
  int issued_ = 0;
};

}  // namespace tq::testing_service
