// A StatusNotifierItem of our own on the session bus: the icon, tooltip and
// text label a panel shows, a menu (through DBusMenu) and the clicks. It
// follows the org.kde.StatusNotifierWatcher for the whole run: it registers
// with every watcher that appears (also one that replaces another) and says
// when no host shows it. Qt's own tray item registers once, at start, and has
// no label, hence this. Main thread only.
#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

class QDBusConnection;
class QDBusServiceWatcher;
class QMenu;

namespace tq::ui {

class DBusMenu;
class StatusNotifierExport;

class StatusNotifierItem : public QObject {
  Q_OBJECT

 public:
  // `menu` (owned by the caller, must outlive the item) is offered to hosts.
  // Without a session bus the item never becomes shown.
  StatusNotifierItem(const QString& id, QMenu* menu, QObject* parent = nullptr);
  ~StatusNotifierItem() override;

  // Whether a watcher took the item and says a host shows it.
  bool shown() const { return shown_; }

  void setTitle(const QString& title);
  // The icon at the sizes given; hosts pick the nearest.
  void setIcon(const QList<QImage>& images);
  void setToolTip(const QString& title);
  // The text next to the icon where the host shows one (empty: none).
  // `guide` is the longest text expected, for hosts that keep the width.
  void setLabel(const QString& label, const QString& guide);

  // The bus name the item is registered under, for tests.
  QString serviceName() const { return serviceName_; }

 signals:
  // A primary click at `position` (screen coordinates, when the host says).
  void activated(const QPoint& position);
  void shownChanged(bool shown);

 private:
  friend class StatusNotifierExport;
  void registerAtStart(QDBusConnection& bus);
  void registerWithWatcher();
  Q_SLOT void readHostRegistered();
  void setShown(bool shown);

  StatusNotifierExport* export_;
  DBusMenu* dbusMenu_;
  QDBusServiceWatcher* watcher_;
  QMenu* menu_;
  QString serviceName_;
  bool shown_ = false;
  // Bumped on each watcher change, so a late answer of a gone watcher is dropped.
  int generation_ = 0;
};

}  // namespace tq::ui
