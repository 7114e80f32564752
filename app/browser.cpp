#include "app/browser.h"

#include <QProcess>
#include <QStringList>

namespace tq {

bool openSignInPage(const QUrl& url, const QString& scheme) {
  return openInBrowser(url);
}

bool openInBrowser(const QUrl& url) {
  const QString text = url.toString(QUrl::FullyEncoded);
  // An option-looking argument could change what the opener does.
  if (text.startsWith(QLatin1Char('-'))) return false;
  return QProcess::startDetached(QStringLiteral("xdg-open"), {text}) ||
         QProcess::startDetached(QStringLiteral("gio"), {QStringLiteral("open"), text});
}

}  // namespace tq
