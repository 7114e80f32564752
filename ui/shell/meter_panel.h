// The floating panel: the meter view in a normal window titled "Tallyquill",
// made on the first show() and kept until the process ends. Closing it only
// hides it (and says so); it comes back with the day and open rows it had. Its frame is
// saved in the settings under "Tallyquill Meter" and restored at the next
// launch. The pin keeps it above other windows (and on every workspace where
// the window manager allows it). Main thread only.
#pragma once

#include <memory>

#include <QObject>
#include <QQuickView>
#include <QSettings>
#include <QTimer>

#include "ui/shell/meter_window.h"

namespace tq::ui {

class MeterPanel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kFrameKey = "Tallyquill Meter";

  // `settings` must outlive the panel.
  MeterPanel(const ViewContext& context, QSettings* settings, QObject* parent = nullptr);
  ~MeterPanel() override;

  // Makes the panel on the first call, showing `dayOffset`; later calls only
  // bring the existing panel to the front, keeping its day.
  void show(int dayOffset);

  // Hides the panel as its close button does, without `closed`.
  void hide();
  bool visible() const { return window_ && window_->isVisible(); }

  // Absent until the first show().
  QQuickView* window() { return window_.get(); }
  MeterViewModel* model() { return model_.get(); }

  // The pin: stay above other windows, on every workspace, or be a normal
  // window. Nothing happens while the panel does not exist.
  void setFloating(bool on);

 signals:
  // The user closed the window; it is hidden.
  void closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void restoreFrame();
  void saveFrame();

  ViewContext context_;
  QSettings* settings_;
  std::unique_ptr<MeterViewModel> model_;
  std::unique_ptr<QQuickView> window_;
  QTimer saveTimer_;
};

}  // namespace tq::ui
