// The credit-estimate popover: its size and place under the information
// button in the drop-down and in a narrow panel, and each way it closes.
#include <gtest/gtest.h>

#include <QTest>

#include "tests/ui/view/view_actions.h"
#include "tests/ui/view/view_fixture.h"

namespace tq {
namespace {

using testing_view::click;
using testing_view::findItem;
using testing_view::findText;
using testing_view::focused;
using testing_view::press;
using testing_view::settle;
using testing_view::ViewHome;

const QString kHelp = QStringLiteral("How Codex credit estimates are calculated");

QQuickItem* popoverOf(ViewHome::View& view) {
  // A popup's item lives on the window's overlay, outside the view's tree.
  QQuickItem* text = findItem(view.window->contentItem(), "creditInfoText");
  return text ? text->parentItem() : nullptr;
}

bool popoverShown(ViewHome::View& view) {
  QQuickItem* item = popoverOf(view);
  return item && item->isVisible();
}

// Checks the popover's frame against its button and its window.
void expectPlacedUnder(ViewHome::View& view) {
  QQuickItem* button = findItem(view.root(), "creditInfoButton");
  QQuickItem* box = popoverOf(view);
  ASSERT_TRUE(box && box->isVisible());
  QQuickItem* text = findItem(box, "creditInfoText");
  EXPECT_EQ(text->width(), 260);
  // 14 on every side of the text; the arrow sits above the top inset.
  const QRectF frame = box->mapRectToScene(QRectF(0, 0, box->width(), box->height()));
  const QRectF inner = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
  EXPECT_EQ(inner.left() - frame.left(), 14);
  EXPECT_EQ(frame.right() - inner.right(), 14);
  EXPECT_EQ(frame.bottom() - inner.bottom(), 14);
  const QObject* popup = box->parent();
  const int arrow = popup->property("arrowHeight").toInt();
  EXPECT_GT(arrow, 0);
  EXPECT_EQ(inner.top() - frame.top(), 14 + arrow);
  // Under the button, its arrow's tip at the button's centre, and wholly
  // inside the window.
  const QRectF at = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
  EXPECT_GE(frame.top(), at.bottom());
  EXPECT_LE(frame.top(), at.bottom() + 4);
  EXPECT_NEAR(frame.left() + popup->property("arrowX").toDouble(), at.center().x(), 1);
  EXPECT_GE(frame.left(), 0);
  EXPECT_LE(frame.right(), view.window->width());
}

TEST(CreditPopover, OpensUnderItsButtonInsideTheWindow) {
  ViewHome home;
  ASSERT_TRUE(home.waitForReport());
  for (bool panel : {false, true}) {
    SCOPED_TRACE(panel ? "narrow panel" : "drop-down");
    auto view = home.makeView(panel);
    if (panel) {
      view.window->resize(400, 620);
      settle(*view.window);
    }
    click(view, findItem(view.root(), "creditInfoButton"));
    ASSERT_TRUE(view.model->showCreditEstimateInfo());
    expectPlacedUnder(view);
  }
}

TEST(CreditPopover, ClosesByAClickOutsideTheButtonAgainAndEscapeAlone) {
  ViewHome home;
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView();
  view.window->requestActivate();
  QQuickItem* button = findItem(view.root(), "creditInfoButton");

  // The button's help shows on hover, but not over its open popover.
  QTest::mouseMove(view.window.get(), QPoint(5, 5));
  QTest::qWait(50);
  QTest::mouseMove(view.window.get(), button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
  EXPECT_TRUE(QTest::qWaitFor([&] { return findText(view.window->contentItem(), kHelp) != nullptr; }, 3000))
      << "hovered " << button->property("hovered").toBool();
  click(view, button);
  ASSERT_TRUE(popoverShown(view));
  QTest::qWait(800);
  settle(*view.window);
  EXPECT_FALSE(findText(view.window->contentItem(), kHelp));

  // The button again closes it, and does not open it anew.
  click(view, button);
  EXPECT_FALSE(popoverShown(view));
  EXPECT_FALSE(view.model->showCreditEstimateInfo());

  // A click elsewhere closes it.
  click(view, button);
  ASSERT_TRUE(popoverShown(view));
  click(view, findItem(view.root(), "dayTitle"));
  EXPECT_FALSE(popoverShown(view));
  EXPECT_FALSE(view.model->showCreditEstimateInfo());

  // Escape closes the popover only; the next Escape hides the drop-down.
  click(view, button);
  ASSERT_TRUE(popoverShown(view));
  press(view, Qt::Key_Escape);
  EXPECT_FALSE(popoverShown(view));
  EXPECT_FALSE(view.model->showCreditEstimateInfo());
  EXPECT_EQ(*view.dismissed, 0);
  EXPECT_EQ(focused(view), button);
  press(view, Qt::Key_Escape);
  EXPECT_EQ(*view.dismissed, 1);

  // Opened from the keyboard, and gone with its window: it does not come
  // back when the window does.
  press(view, Qt::Key_Space);
  ASSERT_TRUE(popoverShown(view));
  view.window->hide();
  EXPECT_FALSE(view.model->showCreditEstimateInfo());
  view.window->show();
  settle(*view.window);
  EXPECT_FALSE(popoverShown(view));
}

}  // namespace
}  // namespace tq
