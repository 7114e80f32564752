#include "app/scheme_handler.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <unistd.h>

#include <map>
#include <optional>

#include "app/desktop_entry.h"

namespace tq {

namespace {

// An XDG variable's folders; relative ones are invalid and ignored.
QStringList folders(const char* variable, const QStringList& fallback) {
  QStringList out;
  // "/a:b::/c" gives /a and /c; a variable that is unset or holds only relative paths gives the
  // fallback, so the result is empty only if the fallback is.
  for (const QString& folder : qEnvironmentVariable(variable).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    if (QDir::isAbsolutePath(folder)) out << folder;
  }
  return out.isEmpty() ? fallback : out;
}

// Lower case for what is written; lookups compare without regard to case, because other files may
// spell the type differently.
QString mimeTypeOf(const QString& scheme) { return QStringLiteral("x-scheme-handler/") + scheme.toLower(); }

QStringList listValue(const QString& value) { return value.split(QLatin1Char(';'), Qt::SkipEmptyParts); }

QStringList applicationFolders(const DesktopFolders& folders) {
  // The user's own folder comes first, which lets an entry there take the place of a system one
  // with the same id.
  QStringList out{folders.dataHome + QStringLiteral("/applications")};
  for (const QString& dir : folders.dataDirs) out << dir + QStringLiteral("/applications");
  return out;
}

// What hasSchemeHandler() needs of a desktop entry. One without a MimeType key keeps an empty list
// but can still be chosen through a mimeapps list.
struct Entry {
  QStringList mimeTypes;
  bool hidden = false;
};

// Every desktop entry by its id (its path below applications/, "/" as "-");
// the first folder that has an id wins, in the XDG search order.
std::map<QString, Entry> desktopEntries(const DesktopFolders& folders) {
  std::map<QString, Entry> entries;
  for (const QString& root : applicationFolders(folders)) {
    QDirIterator it(root, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QString id = QDir(root).relativeFilePath(path);
      id.replace(QLatin1Char('/'), QLatin1Char('-'));
      if (entries.count(id)) continue;
      const auto values = desktopEntryGroup(path, QStringLiteral("Desktop Entry"));
      Entry entry;
      if (auto found = values.find(QStringLiteral("MimeType")); found != values.end()) {
        entry.mimeTypes = listValue(found->second);
      }
      if (auto found = values.find(QStringLiteral("Hidden")); found != values.end()) {
        entry.hidden = found->second == QLatin1String("true");
      }
      entries.emplace(id, entry);
    }
  }
  return entries;
}

QStringList mimeAppsLists(const DesktopFolders& folders) {
  QStringList out;
  const auto add = [&](const QString& dir) {
    // Desktop names are already lower case here, giving names such as gnome-mimeapps.list ahead of
    // the general list in the same folder.
    for (const QString& desktop : folders.desktops) out << dir + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list");
    out << dir + QStringLiteral("/mimeapps.list");
  };
  add(folders.configHome);
  for (const QString& dir : folders.configDirs) add(dir);
  for (const QString& dir : applicationFolders(folders)) add(dir);
  return out;
}

// Whether `path` can stand in an Exec key as it is: no character the
// desktop-entry format reserves (it would need quotes, which Debian 12's
// xdg-open does not understand), no "%" (a field code there), no space
// (where that xdg-open splits) and nothing a shell would expand.
bool isPlainPath(const QString& path) {
  for (const QChar c : path) {
    const char16_t u = c.unicode();
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u >= 0xA0 ||
                       QStringView(u"/._-+,:@=").contains(c);
    if (!plain) return false;
  }
  return !path.isEmpty();
}

// Quoted for a desktop entry's Exec key: the argument quoting of the
// desktop entry format, then the string escaping of its values, then "%"
// doubled. None for paths that cannot be written on one line.
std::optional<QString> quotedExecArgument(const QString& path) {
  QString quoted = QStringLiteral("\"");
  for (const QChar c : path) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return std::nullopt;
    // The quoting rule's backslash is itself escaped as "\\" in the file.
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')) {
      quoted += QStringLiteral("\\\\");
    } else if (c == QLatin1Char('\\')) {
      quoted += QStringLiteral("\\\\\\");
    } else if (c == QLatin1Char('%')) {
      quoted += QLatin1Char('%');
    }
    quoted += c;
  }
  return quoted + QLatin1Char('"');
}

bool isOneLine(const QString& path) {
  for (const QChar c : path) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
      return false;
    }
  }
  return true;
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where a symbolic link points, as written in it; empty for anything else.
QString linkTarget(const QString& path) {
  QByteArray target(4096, '\0');
  const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target.data(), target.size());
  if (length <= 0 || length >= target.size()) return QString();
  return QFile::decodeName(target.left(length));
}

// `link` made a symbolic link to `target`, replacing whatever is there in
// one rename so an opener never meets it missing. False when it fails.
bool pointLink(const QString& link, const QString& target) {
  if (!QDir().mkpath(QFileInfo(link).absolutePath())) return false;
  const QByteArray temporary = QFile::encodeName(link + QStringLiteral(".new"));
  ::unlink(temporary.constData());
  if (::symlink(QFile::encodeName(target).constData(), temporary.constData()) != 0) return false;
  if (::rename(temporary.constData(), QFile::encodeName(link).constData()) != 0) {
    ::unlink(temporary.constData());
    return false;
  }
  return true;
}

// Writes `content` unless the file holds it already; false when that fails.
bool writeFile(const QString& path, const QByteArray& content, bool* changed) {
  if (QFileInfo::exists(path) && readAll(path) == content) return true;
  *changed = true;
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}

// `mimeapps` with `line` as the [Default Applications] entry for `mimeType`:
// an entry there is replaced, otherwise the line goes first in the group,
// which is added when missing. Everything else stays as it was.
QByteArray withDefault(const QByteArray& mimeapps, const QString& mimeType, const QString& line) {
  QStringList lines = QString::fromUtf8(mimeapps).split(QLatin1Char('\n'));
  // Text ending in a newline splits into a last empty element; dropping it keeps the final join
  // from adding a blank line on each rewrite. Empty input becomes an empty list.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  const qsizetype header = lines.indexOf(QStringLiteral("[Default Applications]"));
  if (header < 0) {
    if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines << QString();
    lines << QStringLiteral("[Default Applications]") << line;
  } else {
    qsizetype at = header + 1;
    bool replaced = false;
    // Stops at the next group header, so the same key under another group, such as [Added
    // Associations], is not touched.
    for (qsizetype i = header + 1; i < lines.size() && !lines[i].trimmed().startsWith(QLatin1Char('[')); ++i) {
      const QString key = lines[i].section(QLatin1Char('='), 0, 0).trimmed();
      if (key.compare(mimeType, Qt::CaseInsensitive) == 0) {
        lines[i] = line;
        replaced = true;
        break;
      }
    }
    if (!replaced) lines.insert(at, line);
  }
  return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

}  // namespace

DesktopFolders DesktopFolders::standard() {
  DesktopFolders out;
  const QString home = QDir::homePath();
  // constFirst() needs a non-empty list, which the one-element fallback guarantees.
  out.dataHome = folders("XDG_DATA_HOME", {home + QStringLiteral("/.local/share")}).constFirst();
  out.dataDirs = folders("XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
  out.configHome = folders("XDG_CONFIG_HOME", {home + QStringLiteral("/.config")}).constFirst();
  out.configDirs = folders("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")});
  for (const QString& desktop : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    out.desktops << desktop.toLower();
  }
  return out;
}

bool hasSchemeHandler(const QString& scheme, const DesktopFolders& folders) {
  const QString mimeType = mimeTypeOf(scheme);
  const std::map<QString, Entry> entries = desktopEntries(folders);
  const auto usable = [&](const QString& id) {
    auto found = entries.find(id);
    return found != entries.end() && !found->second.hidden;
  };
  for (const QString& list : mimeAppsLists(folders)) {
    for (const char* name : {"Default Applications", "Added Associations"}) {
      for (const auto& [key, value] : desktopEntryGroup(list, QLatin1String(name))) {
        if (key.compare(mimeType, Qt::CaseInsensitive) != 0) continue;
        for (const QString& id : listValue(value)) {
          if (usable(id)) return true;
        }
      }
    }
  }
  for (const auto& [id, entry] : entries) {
    if (entry.hidden) continue;
    for (const QString& type : entry.mimeTypes) {
      if (type.compare(mimeType, Qt::CaseInsensitive) == 0) return true;
    }
  }
  return false;
}

SchemeRegistration registerSchemeHandler(const QString& scheme, const QString& executable,
                                         const DesktopFolders& folders) {
  if (!QDir::isAbsolutePath(executable) || !isOneLine(executable)) return SchemeRegistration::failed;
  const QString entryPath = folders.dataHome + QStringLiteral("/applications/") + QLatin1String(kSchemeHandlerEntry);
  // Our entry, once written, stays ours: a handler found now may be that
  // very entry, pointing at a build that has moved or gone.
  if (!QFileInfo::exists(entryPath) && hasSchemeHandler(scheme, folders)) return SchemeRegistration::handledElsewhere;

  bool changed = false;
  QString exec = executable;
  if (!isPlainPath(executable)) {
    const QString launcher = folders.dataHome + QLatin1Char('/') + QLatin1String(kSchemeHandlerLauncher);
    if (isPlainPath(launcher)) {
      if (linkTarget(launcher) != executable) {
        changed = true;
        if (!pointLink(launcher, executable)) return SchemeRegistration::failed;
      }
      exec = launcher;
    } else {
      const std::optional<QString> quoted = quotedExecArgument(executable);
      if (!quoted) return SchemeRegistration::failed;
      exec = *quoted;
    }
  }
  const QString mimeType = mimeTypeOf(scheme);
  const QString entry = QStringLiteral(
                            "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=Tallyquill sign-in\n"
                            "Comment=Hands a finished sign-in from the browser back to Tallyquill\n"
                            "Exec=%1 %u\n"
                            "NoDisplay=true\n"
                            "Terminal=false\n"
                            "MimeType=%2;\n")
                            .arg(exec, mimeType);
  if (!writeFile(entryPath, entry.toUtf8(), &changed)) return SchemeRegistration::failed;
  const QString list = folders.configHome + QStringLiteral("/mimeapps.list");
  const QByteArray content = readAll(list);
  const QString line = mimeType + QLatin1Char('=') + QLatin1String(kSchemeHandlerEntry) + QLatin1Char(';');
  if (!writeFile(list, withDefault(content, mimeType, line), &changed)) return SchemeRegistration::failed;
  return changed ? SchemeRegistration::written : SchemeRegistration::current;
}

}  // namespace tq
