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

  QString shown = shownCount(count);
  const double margin = edgeWidth;

  // The badge first, since the bolt makes room for it. Digits half the icon
  // high, the least that stays legible at 16 pixels, on whole pixels; wide
  // counts are narrowed, and made smaller only as far as needed to fit.
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setBold(true);
  font.setHintingPreference(QFont::PreferFullHinting);
  if (shown.size() > 1) font.setStretch(QFont::Condensed);
  const int padding = std::max(1, size / 12);
  int pixelSize = std::max(8, static_cast<int>(std::lround(size * 0.5)));
  auto textWidth = [&] {
    font.setPixelSize(pixelSize);
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(shown)));
  };
  while (pixelSize > 7 && textWidth() + 2 * padding > size) --pixelSize;
  // Four characters do not fit in 16 pixels at any legible size.
  if (textWidth() + 2 * padding > size && shown.size() > 3) shown = QStringLiteral("99+");
  const QFontMetricsF metrics(font);
  const int badgeHeight = static_cast<int>(std::ceil(metrics.capHeight())) + 2 * padding;
  const int badgeWidth = std::min(size, std::max(textWidth() + 2 * padding, badgeHeight));
  const QRect badge(size - badgeWidth, size - badgeHeight, badgeWidth, badgeHeight);

  // The bolt's design box is 3 : 5. With one digit it stands narrowed at the
  // left, full height, its lower half ending left of the badge; a wider
  // badge takes the lower edge and the bolt, smaller, stands above it.
  const double height = size - 2 * margin;
  QRectF boltBox((size - height * 0.6) / 2, margin, height * 0.6, height);
  if (shown.size() == 1) boltBox = QRectF(margin * 0.5, margin, size * 0.5, height);
  if (shown.size() > 1) {
    const double above = std::max(size * 0.5, size - badgeHeight - margin * 1.5);
    boltBox = QRectF(margin * 0.5, margin * 0.5, above * 0.6, above);
  }
  const QPainterPath bolt = BrandMark::bolt(boltBox);
  QPainterPathStroker stroker;
  stroker.setWidth(2 * edgeWidth);
  stroker.setJoinStyle(Qt::RoundJoin);
  painter.fillPath(stroker.createStroke(bolt).united(bolt), edge);
  painter.fillPath(bolt, fill);

  if (!shown.isEmpty()) {
    painter.setFont(font);
    const double radius = badgeHeight / 2.5;
    // A gap around the badge keeps the bolt's outline whole where they meet.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRectF(badge).adjusted(-edgeWidth, -edgeWidth, 0, 0), radius, radius);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(BrandMark::accent());
    painter.drawRoundedRect(badge, radius, radius);
    // Dark digits: white on this orange would be below 3 : 1.
    painter.setPen(kDark);
    painter.drawText(QPointF(badge.left() + (badgeWidth - metrics.horizontalAdvance(shown)) / 2,
                             badge.bottom() + 1 - padding),
                     shown);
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
