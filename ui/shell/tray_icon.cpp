/*
 * Keeps the tray icon in step with the meter and turns clicks and menu choices into signals for
 * its owner. A changed label runs update(), which rewrites the tooltip and has render() draw the
 * icon anew at several sizes. Separately, a timer runs checkAvailable(), which shows or hides the
 * icon and reports the change.
 */
#include "ui/shell/tray_icon.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QRegularExpression>

#include "ui/presentation/meter_texts.h"
#include "ui/shell/brand_mark.h"

namespace tq::ui {

namespace {

// "12 prompts" -> "12"; "1,234 prompts" -> "1,234". Empty without a label.
QString countOf(const QString& todayLabel) {
  const qsizetype space = todayLabel.indexOf(QLatin1Char(' '));
  return space < 0 ? QString() : todayLabel.left(space);
}

}  // namespace

TrayIcon::TrayIcon(Meter* meter, QObject* parent) : QObject(parent), meter_(meter) {
  QAction* open = menu_.addAction(QStringLiteral("Open Tallyquill"));
  QAction* popOut = menu_.addAction(QStringLiteral("Pop Out"));
  menu_.addSeparator();
  QAction* quit = menu_.addAction(QStringLiteral("Quit Tallyquill"));
  // The menu entry has no icon position to give; the empty rectangle makes the drop-down open at
  // the pointer.
  connect(open, &QAction::triggered, this, [this] { emit openRequested(QRect()); });
  connect(popOut, &QAction::triggered, this, &TrayIcon::popOutRequested);
  connect(quit, &QAction::triggered, this, &TrayIcon::quitRequested);
  icon_.setContextMenu(&menu_);

  connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
      emit openRequested(icon_.geometry());
    }
  });
  connect(meter_, &Meter::todayLabelChanged, this, &TrayIcon::update);
  // Gives the icon its picture and tooltip before checkAvailable() can make it visible.
  update();

  // Qt tells nothing when a tray host comes or goes; asking is cheap.
  hostWatch_.setInterval(3000);
  connect(&hostWatch_, &QTimer::timeout, this, &TrayIcon::checkAvailable);
  hostWatch_.start();
  // Asked once right away, so available() is correct when the constructor returns instead of after
  // the first 3 seconds. The signal it may emit here reaches nobody, as nothing can be connected
  // yet.
  checkAvailable();
}

void TrayIcon::checkAvailable() {
  const bool available = QSystemTrayIcon::isSystemTrayAvailable();
  if (available == available_) return;
  available_ = available;
  icon_.setVisible(available);
  emit availableChanged(available);
}

void TrayIcon::update() {
  const QString label = meter_->todayLabel();
  const std::optional<std::string> today =
      label.isNull() ? std::nullopt : std::optional<std::string>(label.toStdString());
  icon_.setToolTip(QString::fromStdString(trayAccessibilityLabel(today)));
  // Tray panels follow the desktop's theme, so its text colour is theirs.
  const QColor colour = QGuiApplication::palette().color(QPalette::WindowText);
  QIcon icon;
  // One pixmap per common tray size lets the host pick a close match instead of scaling a single
  // image.
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(render(size, colour, countOf(label))));
  icon_.setIcon(icon);
}

QImage TrayIcon::render(int size, const QColor& colour, const QString& count) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The bolt of the 18-point icon: 12 × 16 at (3, 1), scaled.
  const double unit = size / 18.0;
  painter.fillPath(BrandMark::bolt(QRectF(3 * unit, 1 * unit, 12 * unit, 16 * unit)), colour);
  if (!count.isEmpty() && count != QLatin1String("0")) {
    QFont font = painter.font();
    font.setBold(true);
    // Integer arithmetic: 22 pixels give a font of 9 and 64 give 26, while 16 would give 6 and is
    // raised to 7.
    font.setPixelSize(std::max(7, size * 9 / 22));
    painter.setFont(font);
    // The length is in characters, separators included: "999" is shown as it is, while "1,234" has
    // five and becomes "999+".
    const QString shown = count.size() > 3 ? QStringLiteral("999+") : count;
    QRectF badge = painter.fontMetrics().boundingRect(shown).adjusted(-2, 0, 2, 0);
    badge.moveBottomRight(QPointF(size, size));
    painter.setPen(Qt::NoPen);
    painter.setBrush(BrandMark::accent());
    painter.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, shown);
  }
  painter.end();
  return image;
}

}  // namespace tq::ui
