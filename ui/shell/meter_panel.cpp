#include "ui/shell/meter_panel.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include "ui/shell/window_manager.h"

namespace tq::ui {

MeterPanel::MeterPanel(const ViewContext& context, QSettings* settings, QObject* parent)
    : QObject(parent), context_(context), settings_(settings) {
  // Moves and resizes arrive in bursts; the frame is written once they stop.
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(400);
  connect(&saveTimer_, &QTimer::timeout, this, &MeterPanel::saveFrame);
}

MeterPanel::~MeterPanel() {
  // A running timer means the last move or resize is not stored yet.
  if (saveTimer_.isActive()) saveFrame();
}

void MeterPanel::show(int dayOffset) {
  if (!window_) {
    MeterViewOptions options;
    options.dayOffset = dayOffset;
    options.setFloating = [this](bool on) { setFloating(on); };
    model_ = std::make_unique<MeterViewModel>(context_.meter, std::move(options));
    window_ = createMeterWindow(context_, model_.get(), false);
    window_->setTitle(QStringLiteral("Tallyquill"));
    window_->setMinimumSize(kPanelMinimumSize);
    window_->resize(kPanelSize);
    window_->setFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
    restoreFrame();
    for (auto signal : {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged}) {
      connect(window_.get(), signal, &saveTimer_, qOverload<>(&QTimer::start));
    }
    window_->installEventFilter(this);
  }
  // A hidden window comes back as a new one to the window manager, which
  // forgets its workspace: the pin is applied on every show.
  const bool pinned = model_->staysOnTop();
  if (!window_->isVisible()) {
    window_->setFlag(Qt::WindowStaysOnTopHint, pinned);
    window_->create();
    setAllWorkspaces(window_.get(), pinned);
  }
  window_->show();
  setAllWorkspaces(window_.get(), pinned);
  window_->raise();
  window_->requestActivate();
}

bool MeterPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get() && event->type() == QEvent::Close) emit closed();
  return false;
}

void MeterPanel::hide() {
  if (window_) window_->hide();
}

void MeterPanel::setFloating(bool on) {
  if (!window_) return;
  window_->setFlag(Qt::WindowStaysOnTopHint, on);
  setAllWorkspaces(window_.get(), on);
}

void MeterPanel::restoreFrame() {
  const QRect saved = settings_->value(QLatin1String(kFrameKey)).toRect();
  if (saved.isValid() && QGuiApplication::screenAt(saved.center())) {
    window_->setGeometry(saved);
    return;
  }
  // First launch, or the saved place is on a screen that is gone: centred.
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  // For a 480 × 620 window on a 1920 × 1080 area at (0, 0) the centre is (959, 539), which puts
  // the top left corner at (720, 230).
  QRect frame(QPoint(0, 0), window_->size());
  frame.moveCenter(screen->availableGeometry().center());
  window_->setPosition(frame.topLeft());
}

void MeterPanel::saveFrame() {
  if (!window_) return;
  settings_->setValue(QLatin1String(kFrameKey), window_->geometry());
}

}  // namespace tq::ui
