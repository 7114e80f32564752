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

}  // namespace tq::testing_view
