#include "app/browser.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include "app/scheme_handler.h"

namespace tq {

bool openSignInPage(const QUrl& url, const QString& scheme) {
  // Without a handler for the scheme the browser could not hand the sign-in
  // back; an installed Tallyquill has one, a build run in place gets one and
  // has it checked here at every sign-in, since the build may have moved.
  registerSchemeHandler(scheme, QCoreApplication::applicationFilePath(), DesktopFolders::standard());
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
