// Texts from the presentation layer (UTF-8 std::string) as Qt strings.
#pragma once

#include <string>
#include <vector>

#include <QString>
#include <QStringList>

namespace tq::ui {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

inline QStringList qsList(const std::vector<std::string>& texts) {
  QStringList list;
  list.reserve(static_cast<qsizetype>(texts.size()));
  for (const std::string& text : texts) list.append(qs(text));
  return list;
}

}  // namespace tq::ui
