/*
 * Turns build constants and optional QSettings overrides into the account addresses and keyring
 * names, and holds the URL checks that go with them. load() copies texts without judging them; an
 * unusable service URL shows only when serviceBase() returns an empty one. callbackUrl() builds
 * the scheme, host and path that isCallbackUrl() demands, so the two must change together.
 */
#include "app/account_settings.h"

#include <QSettings>
#include <QUrlQuery>
#include <QVariant>

#include "app/app_config.h"

namespace tq {

namespace {

// Compared with QString::size(), so it counts UTF-16 units. The test runs before parsing, so
// longer text never reaches QUrl.
constexpr qsizetype kMaxCallbackChars = 8 * 1024;

// A key that is present wins even when its value is empty: an empty stored service URL makes
// serviceBase() return an empty URL instead of falling back to the build's.
QString setting(const QSettings* settings, const char* key, const char* fallback) {
  if (settings && settings->contains(QLatin1String(key))) return settings->value(QLatin1String(key)).toString();
  return QString::fromUtf8(fallback);
}

}  // namespace

AccountSettings AccountSettings::load(const QSettings* settings) {
  AccountSettings out;
  out.serviceUrl = setting(settings, kServiceUrlKey, build::kAccountServiceURL);
  out.identityHostSuffix = setting(settings, kIdentityHostSuffixKey, build::kIdentityHostSuffix);
  out.apiHostSuffix = setting(settings, kApiHostSuffixKey, build::kApiHostSuffix);
  out.applicationId = QString::fromUtf8(build::kApplicationId);
  out.buildNumber = QString::fromUtf8(build::kBuildNumber);
  out.releaseBuild = build::kReleaseBuild;
  return out;
}

QUrl AccountSettings::serviceBase() const {
  // config.json tells the client where to sign in; fetched in the clear it
  // could send the user anywhere, so only https counts as configured.
  const QUrl url(serviceUrl, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return QUrl();
  return url;
}

QUrl AccountSettings::callbackUrl() const {
  QUrl url;
  url.setScheme(callbackScheme());
  url.setHost(QStringLiteral("oauth"));
  url.setPath(QStringLiteral("/callback"));
  return url;
}

QString AccountSettings::keyringService() const { return applicationId + QStringLiteral(".oauth"); }

QString AccountSettings::keyringAccount() const {
  if (releaseBuild) return QStringLiteral("refresh-token-release");
  return QStringLiteral("refresh-token-preview-") + (buildNumber.isEmpty() ? QStringLiteral("local") : buildNumber);
}

bool isCallbackUrl(const QString& text, const QString& scheme) {
  if (text.isEmpty() || text.size() > kMaxCallbackChars || scheme.isEmpty()) return false;
  const QUrl url(text, QUrl::StrictMode);
  // Port -1 means that none was written. The query only has to exist; its contents are not looked
  // at here.
  return url.isValid() && url.scheme().compare(scheme, Qt::CaseInsensitive) == 0 &&
         url.host() == QLatin1String("oauth") && url.path() == QLatin1String("/callback") && url.hasQuery() &&
         url.userInfo().isEmpty() && url.port() == -1 && !url.hasFragment();
}

bool isCallbackUrl(const QString& text) {
  AccountSettings settings;
  settings.applicationId = QString::fromUtf8(build::kApplicationId);
  return isCallbackUrl(text, settings.callbackScheme());
}

bool hostHasSuffix(const QString& host, const QString& suffix) {
  // Only one leading dot is dropped, so "." becomes empty and matches nothing.
  QString domain = suffix.startsWith(QLatin1Char('.')) ? suffix.mid(1) : suffix;
  if (domain.isEmpty() || host.isEmpty()) return false;
  if (host.compare(domain, Qt::CaseInsensitive) == 0) return true;
  return host.endsWith(QLatin1Char('.') + domain, Qt::CaseInsensitive);
}

QUrl appendingPath(const QUrl& base, const QString& component) {
  QUrl url = base;
  QString path = url.path();
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  url.setPath(path + component);
  return url;
}

}  // namespace tq
