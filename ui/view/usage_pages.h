// Where the plans section's links lead: each provider's usage page. The
// paths are the providers' own; the hosts are build-time defaults that
// QSettings keys override (a proxy, a regional site). Plain values.
#pragma once

#include <QString>
#include <QUrl>

#include "core/records/provider.h"

class QSettings;

namespace tq::ui {

struct UsagePages {
  static constexpr const char* kCodexHostKey = "plans.codexUsageHost";
  static constexpr const char* kClaudeHostKey = "plans.claudeUsageHost";

  QString codexHost;
  QString claudeHost;

  // The build's hosts, each replaced by its key in `settings` when present
  // (`settings` may be null).
  static UsagePages load(const QSettings* settings);

  // https://<host>/codex/settings/usage, https://<host>/settings/usage; an
  // empty URL when the host is not a plain host name.
  QUrl usagePage(Provider provider) const;
};

}  // namespace tq::ui
