// Who opens URLs of our sign-in callback scheme, in the freedesktop.org
// sense: desktop entries that list x-scheme-handler/<scheme>, and defaults in
// mimeapps.list. An installed Tallyquill brings its own entry; a build run
// from elsewhere registers a user-level one for its own executable when, and
// only when, nothing handles the scheme yet. Plain file work, any thread.
#pragma once

#include <QString>
#include <QStringList>

namespace tq {

// The XDG base folders the lookup and the registration use.
struct DesktopFolders {
  QString dataHome;       // $XDG_DATA_HOME, else ~/.local/share
  QStringList dataDirs;   // $XDG_DATA_DIRS, else /usr/local/share, /usr/share
  QString configHome;     // $XDG_CONFIG_HOME, else ~/.config
  QStringList configDirs; // $XDG_CONFIG_DIRS, else /etc/xdg
  QStringList desktops;   // $XDG_CURRENT_DESKTOP, lower case (for <desktop>-mimeapps.list)

  static DesktopFolders standard();
};

// The desktop entry a registration writes, under <dataHome>/applications.
inline constexpr const char* kSchemeHandlerEntry = "tallyquill-sign-in.desktop";

// True when a desktop entry that exists handles `scheme`: named as a default
// or added association in any mimeapps.list, or listing it in its MimeType.
bool hasSchemeHandler(const QString& scheme, const DesktopFolders& folders);

// When nothing handles `scheme`: writes a hidden user-level desktop entry
// that runs `executable` (an absolute path) with the URL, and makes it the
// user's default for the scheme in <configHome>/mimeapps.list, keeping
// everything else in that file. True when it registered; false when a handler
// existed already or the files could not be written.
bool registerSchemeHandler(const QString& scheme, const QString& executable, const DesktopFolders& folders);

}  // namespace tq
