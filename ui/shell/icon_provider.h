// Images for the views: "image://icon/<name>/<colour>" is one of the program's
// own symbols (resources :/icons/<name>.svg) painted in one colour, so the
// same file serves the white top bar and the dimmed captions;
// "image://icon/bolt/<colour>" is the brand bolt. Colours are "#rrggbb" or
// "#aarrggbb" with the "#" written as "%23" or left out.
#pragma once

#include <QQuickImageProvider>

namespace tq::ui {

class IconProvider : public QQuickImageProvider {
 public:
  IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace tq::ui
