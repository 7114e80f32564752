// HTTPS exchanges with the account service, one request at a time per call:
// a deadline for the whole exchange, a cap on the reply's size, redirects
// followed only within the same origin, and certificate checks always on.
// The reply comes back as an HTTP status and body, or as no HTTP reply at all
// with a short description of what went wrong. Main thread only; the callback
// runs from the event loop and never after the client is gone.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

namespace tq {

struct ServiceReply {
  std::optional<int> status;  // none: no HTTP reply (transport failure, deadline, oversized reply)
  QByteArray body;            // the whole body of a reply with a status
  QString failure;            // without a status: what went wrong, for the user
};

struct ServiceRequest {
  QUrl url;
  QByteArray method = "GET";
  QByteArray contentType;  // with a body
  QByteArray body;
  QByteArray bearer;  // the access token for the Authorization header; empty: none
  std::chrono::milliseconds timeout{60000};
};

class ServiceClient : public QObject {
  Q_OBJECT

 public:
  // A reply body beyond this is not read: no reply from this service is
  // anywhere near it.
  static constexpr qint64 kMaxReplyBytes = 1 << 20;

  // `extraAuthorities` are trusted besides the system's certificate
  // authorities; only tests give any.
  explicit ServiceClient(QList<QSslCertificate> extraAuthorities = {}, QObject* parent = nullptr);

  void send(const ServiceRequest& request, std::function<void(ServiceReply)> done);

 private:
  QNetworkAccessManager network_;
  QList<QSslCertificate> extraAuthorities_;
};

}  // namespace tq
