// What view tests do to a window as a user would, and read back from it.
#pragma once

#include <gtest/gtest.h>

#include <QPointF>
#include <QQuickItem>
#include <QTest>

#include "tests/ui/view/view_fixture.h"

namespace tq::testing_view {

// The item's text property, or "<missing>" for no item.
inline QString textOf(QQuickItem* item) {
  return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

// A real click in the middle of a visible item (popups included: they live
// on the window's overlay).
inline void click(ViewHome::View& view, QQuickItem* item) {
  ASSERT_TRUE(item);
  // A popup or a form may take a frame or two to appear on a busy machine.
  ASSERT_TRUE(QTest::qWaitFor([&] { return item->isVisible() && item->width() > 0; }, 5000))
      << item->objectName().toStdString();
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(view.window.get(), Qt::LeftButton, {}, centre.toPoint());
  settle(*view.window);
}

// A key pressed and released in the view's window, as the keyboard sends it.
inline void press(ViewHome::View& view, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  QTest::keyClick(view.window.get(), key, modifiers);
  settle(*view.window);
}

// What has the keyboard focus in the view's window (a popup's item included).
inline QQuickItem* focused(ViewHome::View& view) { return view.window->activeFocusItem(); }

// Whether `item` lies wholly inside `frame` on the screen.
inline bool shownWithin(QQuickItem* item, QQuickItem* frame) {
  if (!item || !frame) return false;
  const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  const QRectF area = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
  return area.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box);
}

}  // namespace tq::testing_view
