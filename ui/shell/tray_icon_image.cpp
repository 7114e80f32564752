#include "ui/shell/tray_icon_image.h"

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include "ui/shell/brand_mark.h"

namespace tq::ui::TrayIconImage {

namespace {

const QColor kLight(0xF4, 0xF4, 0xF4);
const QColor kDark(0x1E, 0x1E, 0x1E);

QString shownCount(const QString& count) {
  if (count.isEmpty() || count == QLatin1String("0")) return {};
  // "1,234" and longer: more digits than a panel icon can carry.
  return count.size() > 3 ? QStringLiteral("999+") : count;
}

}  // namespace

QImage render(int size, bool darkPanel, const QString& count) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor fill = darkPanel ? kLight : kDark;
  QColor edge = darkPanel ? kDark : kLight;
  const double edgeWidth = std::max(1.0, size / 16.0);

  // The bolt's design box is 3 : 5; it stands at the left at full height so
  // that its lower right, where a badge goes, stays free.
  const QString shown = shownCount(count);
  const double margin = edgeWidth;
  const double height = size - 2 * margin;
  const QRectF boltBox(shown.isEmpty() ? (size - height * 0.6) / 2 : margin * 0.5, margin, height * 0.6, height);
  const QPainterPath bolt = BrandMark::bolt(boltBox);
  QPainterPathStroker stroker;
  stroker.setWidth(2 * edgeWidth);
  stroker.setJoinStyle(Qt::RoundJoin);
  painter.fillPath(stroker.createStroke(bolt).united(bolt), edge);
  painter.fillPath(bolt, fill);

  if (!shown.isEmpty()) {
    // Digits about half the icon high: the smallest that stays legible at
    // 16 pixels. Wide counts are narrowed rather than made smaller.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(std::max(8, static_cast<int>(std::lround(size * 0.5))));
    if (shown.size() > 2) font.setStretch(QFont::Condensed);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const double textHeight = metrics.capHeight();
    const double padding = std::max(1.0, size / 16.0);
    double width = metrics.horizontalAdvance(shown) + 2 * padding;
    const double badgeHeight = textHeight + 2 * padding + 1;
    width = std::min<double>(std::max(width, badgeHeight), size);
    const QRectF badge(size - width, size - badgeHeight, width, badgeHeight);
    // A gap around the badge keeps the bolt's outline whole where they meet.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(badge.adjusted(-edgeWidth, -edgeWidth, 0, 0), badgeHeight / 2, badgeHeight / 2);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(BrandMark::accent());
    painter.drawRoundedRect(badge, badgeHeight / 2 * 0.8, badgeHeight / 2 * 0.8);
    // Dark digits: white on this orange would be below 3 : 1.
    painter.setPen(kDark);
    const double baseline = badge.bottom() - padding - 0.5;
    painter.drawText(QPointF(badge.center().x() - metrics.horizontalAdvance(shown) / 2, baseline), shown);
  }
  painter.end();
  return image;
}

QIcon icon(bool darkPanel, const QString& count) {
  QIcon result;
  for (int size : {16, 22, 24, 32, 48, 64}) result.addPixmap(QPixmap::fromImage(render(size, darkPanel, count)));
  return result;
}

}  // namespace tq::ui::TrayIconImage
