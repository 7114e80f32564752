// The tray icon: the bolt with today's prompt count (as the panel's text
// label where the desktop shows one, else as a badge), "Tallyquill, 12
// prompts today" as its tooltip, a left click to open the drop-down and a
// menu with "Open Tallyquill", "Pop Out" and "Quit Tallyquill".
//
// It is a StatusNotifierItem of our own while an org.kde.StatusNotifierWatcher
// is on the session bus, and Qt's XEmbed icon while there is none but an
// XEmbed tray is; it follows both for the whole run and says when neither
// shows it. Main thread only.
#pragma once

#include <memory>

#include <QMenu>
#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/meter.h"
#include "ui/shell/appearance.h"
#include "ui/shell/status_notifier_item.h"

namespace tq::ui {

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  // `meter` and `appearance` must outlive the icon.
  TrayIcon(Meter* meter, Appearance* appearance, QObject* parent = nullptr);
  ~TrayIcon() override;

  // Whether a tray host shows the icon now.
  bool available() const { return available_; }
  QString toolTip() const { return toolTip_; }

  // Whether the count goes into the panel's text label: on desktops whose
  // panels show StatusNotifierItem labels (`desktops` is a value of
  // XDG_CURRENT_DESKTOP).
  static bool desktopShowsLabels(const QString& desktops);
  // Whether the panel is taken to be dark, for the bolt's colour.
  static bool panelIsDark(const QString& desktops, bool appearanceDark);

 signals:
  // The icon was clicked; `geometry` is where it is on screen, or empty
  // where the tray does not say (StatusNotifierItem hosts).
  void openRequested(const QRect& geometry);
  void popOutRequested();
  void quitRequested();
  // A tray host appeared or went away.
  void availableChanged(bool available);

 private:
  void update();
  void updateMenuColours();
  void followHosts();

  Meter* meter_;
  Appearance* appearance_;
  QString desktops_;
  QString toolTip_;
  QMenu menu_;
  StatusNotifierItem item_;
  // Made only while no watcher is on the bus: Qt decides once, on the first
  // tray icon, whether its icons go over D-Bus or XEmbed.
  std::unique_ptr<QSystemTrayIcon> xembed_;
  QTimer xembedWatch_;
  bool available_ = false;
};

}  // namespace tq::ui
