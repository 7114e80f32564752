/*
 * Supplies an accent colour and a closed six-point outline fitted to the caller's rectangle.
 */
#include "ui/shell/brand_mark.h"

#include <array>

namespace tq::ui::BrandMark {

QColor accent() { return QColor::fromRgbF(1.0f, 122.0f / 255.0f, 26.0f / 255.0f, 1.0f); }

QPainterPath bolt(const QRectF& rect) {
  static constexpr std::array<std::array<double, 2>, 6> kPoints{
      {{40, 2}, {6, 56}, {26, 56}, {16, 98}, {56, 40}, {34, 40}}};
  QPainterPath path;
  for (size_t i = 0; i < kPoints.size(); ++i) {
    // Points lie on a 60 by 100 grid: in a 30 by 50 rectangle at the origin, (40, 2) becomes (20,
    // 1). Other proportions stretch the shape.
    const QPointF p(rect.left() + kPoints[i][0] * rect.width() / 60.0,
                    rect.top() + kPoints[i][1] * rect.height() / 100.0);
    if (i == 0) {
      path.moveTo(p);
    } else {
      path.lineTo(p);
    }
  }
  path.closeSubpath();
  return path;
}

}  // namespace tq::ui::BrandMark
