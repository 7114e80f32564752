/*
 * Scans a file once, line by line, collecting key=value pairs while a flag says the wanted group
 * is open.
 */
#include "app/desktop_entry.h"

#include <QFile>

namespace tq {

std::map<QString, QString> desktopEntryGroup(const QString& path, const QString& name) {
  std::map<QString, QString> values;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return values;
  bool inside = false;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      // Any other header closes the group; a repeated one reopens it, adding to the same map.
      inside = line == QLatin1Char('[') + name + QLatin1Char(']');
    } else if (inside && !line.startsWith(QLatin1Char('#'))) {
      const qsizetype equals = line.indexOf(QLatin1Char('='));
      // Skips "=x" (index 0) and lines without "=" (-1); "a=b=c" gives "a" the value "b=c".
      if (equals > 0) values.emplace(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
  }
  return values;
}

}  // namespace tq
