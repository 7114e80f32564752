// The drop-down window: the meter view in a frameless window by the tray icon,
// kDropDownSize, always fully on screen. Like a menu it hides when it loses focus
// and on Escape. Its view state lives as long as the application.
#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QQuickView>
#include <QRect>

#include "ui/shell/meter_window.h"

namespace tq::ui {

class DropDown : public QObject {
  Q_OBJECT

 public:
  // `popOut` opens the floating panel at a day offset.
  DropDown(const ViewContext& context, std::function<void(int)> popOut, QObject* parent = nullptr);
  ~DropDown() override;

  // Shows the window by `anchor` (the tray icon's geometry) when it is
  // known, else at the pointer; hides it when it is showing.
  void toggle(const QRect& anchor);
  // Shows it (or raises it) without toggling.
  void open(const QRect& anchor);
  void hide();
  bool isVisible() const;

  QQuickView* window() { return window_.get(); }
  MeterViewModel* model() { return model_.get(); }

  // Where a window of `size` goes for `anchor` (empty: the pointer at
  // `pointer`) on a screen whose usable area is `screen`: below the anchor
  // when it is in the upper half of the screen, above it otherwise, and
  // moved inside the screen where it would cross an edge.
  static QPoint placement(const QSize& size, const QRect& anchor, const QPoint& pointer, const QRect& screen);

 private:
  std::unique_ptr<MeterViewModel> model_;
  std::unique_ptr<QQuickView> window_;
  bool wasActive_ = false;
};

}  // namespace tq::ui
