// Who opens URLs of our sign-in callback scheme, in the freedesktop.org
// sense: desktop entries that list x-scheme-handler/<scheme>, and defaults in
// mimeapps.list. An installed Tallyquill brings its own entry; a build run
// from elsewhere registers a user-level one for its own executable when
// nothing else handles the scheme, and keeps that entry pointing at the
// program that runs. Plain file work, any thread.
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

// The launcher a registration links to the executable when the executable's
// own path cannot stand in an Exec key unquoted, under <dataHome>.
inline constexpr const char* kSchemeHandlerLauncher = "Tallyquill/sign-in/tallyquill";

enum class SchemeRegistration {
  written,           // the entry, the launcher or the default was (re)written
  current,           // all of them were as they should be already
  handledElsewhere,  // another handler exists and no entry of ours: nothing touched
  failed,            // not an absolute one-line path, or a file could not be written
};

// Makes sure a URL of `scheme` starts `executable` (an absolute path) with
// the URL as its one argument, for every opener a Linux desktop uses: GIO
// (`gio open`, GNOME's xdg-open) and Debian 12's xdg-open outside a known
// desktop, which splits Exec at spaces itself and takes quotes for part of
// the path. Once our hidden entry <dataHome>/applications/<kSchemeHandlerEntry>
// exists it is ours to keep: each call reads it back and rewrites it when it
// names another program or its text differs, and makes it the user's default
// in <configHome>/mimeapps.list again (everything else in that file stays).
// Without our entry, a handler that exists is left alone. Exec names the
// executable unquoted when its path holds only letters, digits, non-ASCII
// text and "/._-+,:@="; any other path is reached through a symbolic link at
// <dataHome>/<kSchemeHandlerLauncher>, and where that path is not plain either
// the path is quoted as the desktop-entry format says (which that xdg-open
// cannot start, but GIO can).
SchemeRegistration registerSchemeHandler(const QString& scheme, const QString& executable,
                                         const DesktopFolders& folders);

}  // namespace tq
