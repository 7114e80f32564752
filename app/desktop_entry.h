// Reading files in the desktop entry format (desktop entries, mimeapps.list).
#pragma once

#include <QString>

#include <map>

namespace tq {

// The keys of group `name` ("Desktop Entry") of the file at `path`, each
// with its value, both trimmed; comments are left out and the first of two
// equal keys counts. Empty when the file cannot be read.
std::map<QString, QString> desktopEntryGroup(const QString& path, const QString& name);

}  // namespace tq
