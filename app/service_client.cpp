#include "app/service_client.h"

#include <memory>
#include <utility>

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

namespace tq {

namespace {

// Errors Qt derives from an HTTP status the server sent: the exchange itself
// worked and the status tells the rest.
bool fromHttpStatus(QNetworkReply::NetworkError error) {
  return error == QNetworkReply::NoError ||
         (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
         error == QNetworkReply::ProtocolInvalidOperationError ||
         (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

}  // namespace

ServiceClient::ServiceClient(QList<QSslCertificate> extraAuthorities, QObject* parent)
    : QObject(parent), extraAuthorities_(std::move(extraAuthorities)) {}

void ServiceClient::send(const ServiceRequest& request, std::function<void(ServiceReply)> done) {
  QNetworkRequest http(request.url);
  // A redirect to another host would carry a token there (a 307 resends the
  // body); within the same origin it is harmless.
  http.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  http.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  http.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  if (!extraAuthorities_.isEmpty()) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(extraAuthorities_);
    http.setSslConfiguration(tls);
  }
  if (!request.contentType.isEmpty()) http.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
  if (!request.bearer.isEmpty()) http.setRawHeader("Authorization", "Bearer " + request.bearer);

  QNetworkReply* reply = request.method == "GET" ? network_.get(http)
                                                 : network_.sendCustomRequest(http, request.method, request.body);

  // Why the reply was cut short, if it was; the finished handler reads it.
  auto cutShort = std::make_shared<QString>();
  QTimer::singleShot(request.timeout, reply, [reply, cutShort] {
    *cutShort = QStringLiteral("The request timed out.");
    reply->abort();
  });
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply, cutShort](qint64 received, qint64 total) {
    if (received > kMaxReplyBytes || total > kMaxReplyBytes) {
      *cutShort = QStringLiteral("The service\u2019s reply was too large.");
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::finished, this, [reply, cutShort, done = std::move(done)] {
    reply->deleteLater();
    ServiceReply out;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!cutShort->isEmpty()) {
      out.failure = *cutShort;
    } else if (!fromHttpStatus(reply->error()) || !status.isValid()) {
      out.failure = reply->errorString();
    } else {
      out.status = status.toInt();
      out.body = reply->readAll();
    }
    done(std::move(out));
  });
}

}  // namespace tq
