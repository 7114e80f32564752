// The tray icon's picture: the bolt, light on dark panels and dark on light
// ones, always with an edge of the other colour so it still reads when the
// panel's colour was guessed wrong, and optionally today's count as a small
// orange badge set into the corner the bolt leaves free.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

namespace tq::ui::TrayIconImage {

// The picture at `size` × `size` pixels. `count` is shown as a badge unless
// it is empty or "0"; counts of four digits and more read "999+", or "99+"
// where that does not fit (16 pixels).
QImage render(int size, bool darkPanel, const QString& count);

// The picture at the sizes panels ask for (16 to 64 pixels).
QIcon icon(bool darkPanel, const QString& count);

}  // namespace tq::ui::TrayIconImage
