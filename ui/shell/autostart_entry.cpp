/*
 * Keeps the login switch as a file on disk and caches no state: enabled reads the entry, and
 * setEnabled writes or removes it, then signals whatever the outcome. Both go through path, so
 * they act on the same file. The program's path is put into the entry by execValue, whose passes
 * must run in their order: quoting, doubling of percent signs, then string escapes.
 */
#include "ui/shell/autostart_entry.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/desktop_entry.h"

namespace tq::ui {

namespace {

constexpr const char* kFileName = "tallyquill.desktop";

// The characters that make an argument need quotes in an Exec value.
bool needsQuotes(QChar c) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  return reserved.contains(c);
}

}  // namespace

AutostartEntry::AutostartEntry(QString folder, QString program, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), program_(std::move(program)) {
  if (folder_.isEmpty()) {
    folder_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
  }
  if (program_.isEmpty()) program_ = QCoreApplication::applicationFilePath();
}

QString AutostartEntry::path() const { return folder_ + QLatin1Char('/') + QLatin1String(kFileName); }

bool AutostartEntry::enabled() const {
  // A missing or unreadable file counts as off. The temporary QFile is closed again at the end of
  // this condition.
  if (!QFile(path()).open(QIODevice::ReadOnly)) return false;
  const auto values = desktopEntryGroup(path(), QStringLiteral("Desktop Entry"));
  const auto hidden = values.find(QStringLiteral("Hidden"));
  // Only the exact text "true" switches the entry off; without a Hidden key it is on.
  return hidden == values.end() || hidden->second != QLatin1String("true");
}

void AutostartEntry::setEnabled(bool on) {
  if (on) {
    QSaveFile file(path());
    // The folder must exist before the open, because QSaveFile creates its temporary file beside
    // the target.
    if (QDir().mkpath(folder_) && file.open(QIODevice::WriteOnly)) {
      // arg runs only once, so percent signs inside the inserted path are not taken for further
      // place markers.
      const QString entry = QStringLiteral(
                                "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Tallyquill\n"
                                "Comment=What each prompt to Codex or Claude Code would have cost at API rates\n"
                                "Exec=%1\n"
                                "Icon=tallyquill\n"
                                "Terminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n")
                                .arg(execValue(program_));
      file.write(entry.toUtf8());
      // Until the commit the data sits in the temporary file. A failed write makes the commit fail
      // too, and the earlier entry stays as it was.
      file.commit();
    }
  } else {
    QFile::remove(path());
  }
  emit enabledChanged();
}

// One backslash in the path becomes two in the quoting pass and four in the string escapes. A path
// such as /opt/a$b ends up as "/opt/a\\$b", with its quotes.
QString AutostartEntry::execValue(const QString& program) {
  QString argument;
  if (std::any_of(program.begin(), program.end(), needsQuotes)) {
    argument = QStringLiteral("\"");
    for (QChar c : program) {
      // Inside quotes these four take a backslash.
      if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
        argument += QLatin1Char('\\');
      }
      argument += c;
    }
    argument += QLatin1Char('"');
  } else {
    argument = program;
  }
  // A lone "%" would start a field code.
  argument.replace(QLatin1Char('%'), QStringLiteral("%%"));
  // Then the escapes of every string value in the file.
  QString value;
  // This pass must come last, since it also has to double the backslashes that the quoting added.
  for (QChar c : argument) {
    if (c == QLatin1Char('\\')) {
      value += QStringLiteral("\\\\");
    } else if (c == QLatin1Char('\n')) {
      value += QStringLiteral("\\n");
    } else if (c == QLatin1Char('\t')) {
      value += QStringLiteral("\\t");
    } else if (c == QLatin1Char('\r')) {
      value += QStringLiteral("\\r");
    } else {
      value += c;
    }
  }
  return value;
}

}  // namespace tq::ui
