/*
 * Builds the view model and its window once, then only positions, shows and hides them, so the
 * view's state survives being hidden. toggle() leads to hide() or open(), and open() takes its
 * position from placement(). Focus loss and the view's own dismiss request also end in hide().
 * wasActive_ ties these together: losing focus hides the window only if it has been active since
 * the last open().
 */
#include "ui/shell/drop_down.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "ui/presentation/meter_texts.h"

namespace tq::ui {

DropDown::DropDown(const ViewContext& context, std::function<void(int)> popOut, QObject* parent)
    : QObject(parent) {
  MeterViewOptions options;
  options.popOut = std::move(popOut);
  options.dismiss = [this] { hide(); };
  model_ = std::make_unique<MeterViewModel>(context.meter, std::move(options));
  window_ = createMeterWindow(context, model_.get(), true);
  // Screen readers announce the window by its title: the tray's label.
  auto retitle = [this, meter = context.meter] {
    const QString label = meter->todayLabel();
    window_->setTitle(QString::fromStdString(trayAccessibilityLabel(
        label.isNull() ? std::nullopt : std::optional<std::string>(label.toStdString()))));
  };
  retitle();
  connect(context.meter, &Meter::todayLabelChanged, this, retitle);
  // A tool window without frame rather than an override-redirect popup: it
  // must take keyboard focus (amounts are typed into it) and tell us when it
  // loses it.
  window_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  connect(window_.get(), &QWindow::activeChanged, this, [this] {
    if (window_->isActive()) {
      wasActive_ = true;
    } else if (wasActive_) {
      hide();
    }
  });
}

DropDown::~DropDown() = default;

bool DropDown::isVisible() const { return window_->isVisible(); }

void DropDown::toggle(const QRect& anchor) {
  if (isVisible()) {
    hide();
  } else {
    open(anchor);
  }
}

void DropDown::open(const QRect& anchor) {
  const QPoint pointer = QCursor::pos();
  QScreen* screen = anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : QGuiApplication::screenAt(pointer);
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  window_->setPosition(placement(window_->size(), anchor, pointer, area));
  wasActive_ = false;
  window_->show();
  window_->raise();
  window_->requestActivate();
}

void DropDown::hide() {
  // Cleared first: hiding takes the focus away, and the activeChanged handler would otherwise call
  // hide() again.
  wasActive_ = false;
  window_->hide();
}

QPoint DropDown::placement(const QSize& size, const QRect& anchor, const QPoint& pointer, const QRect& screen) {
  const QRect at = anchor.isValid() && !anchor.isEmpty() ? anchor : QRect(pointer, QSize(1, 1));
  // On a 1920 × 1080 area at (0, 0), a 415 × 548 window for a 24 × 24 icon at (1800, 0) gets x =
  // 1811 - 207 = 1604 and y = 24; the clamp then pulls x back to 1505.
  int x = at.center().x() - size.width() / 2;
  int y = at.center().y() < screen.center().y() ? at.bottom() + 1 : at.top() - size.height();
  // std::clamp needs its upper bound not to be below the lower one. The inner max ensures that for
  // a window larger than the screen, which then starts at the left or top edge.
  x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
  y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
  return {x, y};
}

}  // namespace tq::ui
