/*
 * Keeps one dark flag in step with the application palette, signalling only real changes. A forced
 * value, from the environment or setForced, stops palette updates from altering it.
 */
#include "ui/shell/appearance.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace tq::ui {

Appearance::Appearance(QObject* parent) : QObject(parent) {
  const QByteArray forced = qgetenv("TALLYQUILL_APPEARANCE");
  if (forced == "dark" || forced == "light") {
    setForced(forced == "dark");
    return;
  }
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
  update();
}

void Appearance::setForced(bool dark) {
  // Set before the equality check, so forcing the value already shown still pins it.
  forced_ = true;
  if (dark == dark_) return;
  dark_ = dark;
  emit darkChanged();
}

bool Appearance::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) update();
  // Only observes; returning false lets the event continue to its receiver.
  return false;
}

void Appearance::update() {
  if (forced_) return;
  const bool dark = QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
  if (dark == dark_) return;
  dark_ = dark;
  emit darkChanged();
}

}  // namespace tq::ui
