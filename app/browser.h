// The user's web browser, seen from the sign-in: opening the sign-in page,
// and making sure the browser can hand the callback URL back to a
// `tallyquill <url>` process. Main thread only.
#pragma once

#include <QString>
#include <QUrl>

namespace tq {

// Makes sure `scheme` starts this program (registerSchemeHandler: when
// nothing else handles it, or our own entry exists and has gone stale), then
// opens `url` in the default browser. False when no browser could be started.
bool openSignInPage(const QUrl& url, const QString& scheme);

// Starts the desktop's URL opener (xdg-open, else gio open) on `url`, which
// is passed as one argument, never through a shell. False when neither starts.
bool openInBrowser(const QUrl& url);

}  // namespace tq
