// The tray icon: the bolt in the panel's foreground colour with today's
// prompt count as a badge, "Tallyquill, 12 prompts today" as its tooltip, a
// left click to open the drop-down and a menu with "Open Tallyquill",
// "Pop Out" and "Quit Tallyquill". Without a tray host it stays hidden and
// watches for one to appear. Main thread only.
#pragma once

#include <QImage>
#include <QMenu>
#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/meter.h"

namespace tq::ui {

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  explicit TrayIcon(Meter* meter, QObject* parent = nullptr);

  // Whether a tray host shows the icon now.
  bool available() const { return available_; }
  QString toolTip() const { return icon_.toolTip(); }

  // The icon at `size` pixels: the bolt in `colour`, and `count` (when not
  // empty) as a badge in the lower right corner.
  static QImage render(int size, const QColor& colour, const QString& count);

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
  void checkAvailable();

  Meter* meter_;
  QSystemTrayIcon icon_;
  QMenu menu_;
  QTimer hostWatch_;
  bool available_ = false;
};

}  // namespace tq::ui
