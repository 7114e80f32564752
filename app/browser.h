// The user's web browser, seen from the sign-in and the views' links:
// opening the sign-in page, and making sure the browser can hand the
// callback URL back to a `tallyquill <url>` process; opening any page and
// learning when nothing could show it. Main thread only.
#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QUrl>

namespace tq {

// Makes sure `scheme` starts this program (registerSchemeHandler: when
// nothing else handles it, or our own entry exists and has gone stale), then
// opens `url` in the default browser. False when no browser could be started.
bool openSignInPage(const QUrl& url, const QString& scheme);

// Starts the desktop's URL opener (xdg-open, else gio open) on `url`, which
// is passed as one argument, never through a shell; what the opener prints
// is discarded. False when neither starts. When the opener starts but then
// exits with a failure (no browser to show the page), `failed` is called
// once, on the main thread, unless `context` is gone by then.
bool openInBrowser(const QUrl& url, const QObject* context = nullptr, std::function<void()> failed = {});

}  // namespace tq
