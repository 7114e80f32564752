#include "ui/view/usage_pages.h"

#include <QSettings>
#include <QVariant>

#include "app/app_config.h"

namespace tq::ui {

namespace {

QString setting(const QSettings* settings, const char* key, const char* fallback) {
  if (settings && settings->contains(QLatin1String(key))) return settings->value(QLatin1String(key)).toString();
  return QString::fromUtf8(fallback);
}

}  // namespace

UsagePages UsagePages::load(const QSettings* settings) {
  return {setting(settings, kCodexHostKey, build::kCodexUsageHost),
          setting(settings, kClaudeHostKey, build::kClaudeUsageHost)};
}

QUrl UsagePages::usagePage(Provider provider) const {
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  // Only a host: a setting that smuggles in a path, a user or a port would
  // send the user somewhere the link does not say.
  url.setHost(provider == Provider::codex ? codexHost : claudeHost, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || url.host().contains(QLatin1Char('/'))) return QUrl();
  url.setPath(provider == Provider::codex ? QStringLiteral("/codex/settings/usage") : QStringLiteral("/settings/usage"));
  return url;
}

}  // namespace tq::ui
