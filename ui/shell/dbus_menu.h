// A QMenu's entries offered to a panel over com.canonical.dbusmenu, the menu
// protocol StatusNotifierItem hosts read: one level of entries (labels,
// separators, check marks, enabled and visible states), a click triggering
// the entry's action. Changes to the actions are announced to the host.
// Main thread only.
#pragma once

#include <QDBusConnection>
#include <QObject>

class QMenu;

namespace tq::ui {

class DBusMenuExport;

class DBusMenu : public QObject {
  Q_OBJECT

 public:
  // `menu` must outlive this object.
  DBusMenu(QMenu* menu, QObject* parent = nullptr);

  // Offers the menu at `path` on `bus`.
  void exportOn(QDBusConnection bus, const QString& path);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class DBusMenuExport;
  DBusMenuExport* export_;
  QMenu* menu_;
};

}  // namespace tq::ui
