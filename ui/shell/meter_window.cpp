/*
 * Builds the QML window for a meter view: the shared engine gets its icon images, then each window
 * is given its objects as initial properties and only afterwards loads MeterView.qml.
 */
#include "ui/shell/meter_window.h"

#include <QQmlEngine>

#include "ui/shell/icon_provider.h"
#include "ui/view/tab_keys.h"

namespace tq::ui {

void prepareEngine(QQmlEngine& engine) {
  // The engine takes ownership of the provider; the lookup keeps a repeated call from replacing
  // one in use.
  if (!engine.imageProvider(QStringLiteral("icon"))) engine.addImageProvider(QStringLiteral("icon"), new IconProvider);
}

std::unique_ptr<QQuickView> createMeterWindow(const ViewContext& context, MeterViewModel* model, bool fixedSize) {
  auto window = std::make_unique<QQuickView>(context.engine, nullptr);
  window->setResizeMode(QQuickView::SizeRootObjectToView);
  window->setColor(context.appearance->dark() ? QColor::fromRgbF(0.11f, 0.13f, 0.15f)
                                              : QColor::fromRgbF(0.91f, 0.92f, 0.93f));
  // Initial properties are applied while the root object is created, so they must be set before
  // setSource.
  window->setInitialProperties({
      {QStringLiteral("view"), QVariant::fromValue<QObject*>(model)},
      {QStringLiteral("meter"), QVariant::fromValue<QObject*>(context.meter)},
      {QStringLiteral("updates"), QVariant::fromValue<QObject*>(context.updates)},
      {QStringLiteral("appearance"), QVariant::fromValue<QObject*>(context.appearance)},
      {QStringLiteral("autostart"), QVariant::fromValue<QObject*>(context.autostart)},
      {QStringLiteral("dropDownSize"), QSizeF(kDropDownSize)},
  });
  window->setSource(QUrl(QStringLiteral("qrc:/qml/MeterView.qml")));
  // Tab and Shift+Tab reach the view's moveFocus before the focused control.
  routeTabKeys(window->rootObject());
  if (fixedSize) {
    // Equal minimum and maximum sizes keep the user from resizing the window.
    window->resize(kDropDownSize);
    window->setMinimumSize(kDropDownSize);
    window->setMaximumSize(kDropDownSize);
  }
  return window;
}

}  // namespace tq::ui
