/*
 * Turns an image id into a picture by splitting it into name and colour, drawing the shape on a
 * transparent image and tinting it; no state is kept between requests.
 */
#include "ui/shell/icon_provider.h"

#include <QPainter>
#include <QSvgRenderer>

#include "ui/shell/brand_mark.h"

namespace tq::ui {

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  // "gear/ff7a1a" gives the name "gear" and the colour "#ff7a1a"; an id without a slash is all
  // name and is painted black.
  const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
  const QString name = slash < 0 ? id : id.left(slash);
  QString colourName = slash < 0 ? QStringLiteral("#000000") : id.mid(slash + 1);
  if (!colourName.startsWith(QLatin1Char('#'))) colourName.prepend(QLatin1Char('#'));
  const QColor colour(colourName);

  const QSize pixels = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(24, 24);
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  if (name == QLatin1String("bolt")) {
    painter.fillPath(BrandMark::bolt(QRectF(QPointF(0, 0), QSizeF(pixels))), colour);
  } else {
    // A name without a resource renders nothing, and since SourceIn paints only where something is
    // already drawn, the result stays fully transparent.
    QSvgRenderer svg(QStringLiteral(":/icons/%1.svg").arg(name));
    svg.render(&painter);
    // The symbols are drawn in black; keep their shape, take the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
  }
  painter.end();
  if (size) *size = pixels;
  return image;
}

}  // namespace tq::ui
