// The brand: its orange and the bolt outline, drawn in the tray icon and the
// views' top bar.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

namespace tq::ui::BrandMark {

// #FF7A1A.
QColor accent();

// The bolt fitted to `rect`: a closed six-point polygon designed in a 60 × 100
// box. A new path on every call.
QPainterPath bolt(const QRectF& rect);

}  // namespace tq::ui::BrandMark
