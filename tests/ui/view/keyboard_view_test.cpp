// The meter view used from the keyboard alone, on a day with more rows than
// the list builds at once: Tab in the order things are shown, the arrow and
// paging keys through the rows, and the focused item always in sight; and
// what rows, links and buttons show under the pointer.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <QAccessible>
#include <QCoreApplication>
#include <QPointer>
#include <QQmlProperty>
#include <QFont>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "tests/ui/view/view_actions.h"
#include "tests/ui/view/view_fixture.h"

namespace tq {
namespace {

using testing_view::findItem;
using testing_view::focused;
using testing_view::press;
using testing_view::settle;
using testing_view::shownWithin;
using testing_view::ViewHome;
namespace fs = std::filesystem;

constexpr int kExtraPrompts = 30;
constexpr int kRows = 5 + kExtraPrompts;  // the fixture's five and these

// A session of `kExtraPrompts` short prompts this afternoon, one a minute.
void addPrompts(const fs::path& logs) {
  std::ofstream out(logs / "claude" / "projects" / "-home-dana-work-app" / "9c8b7a6d-0000-4000-8000-000000000009.jsonl");
  const std::string session = R"("sessionId":"9c8b7a6d-0000-4000-8000-000000000009")";
  for (int i = 0; i < kExtraPrompts; ++i) {
    const std::string minute = (i < 10 ? "0" : "") + std::to_string(i);
    const std::string user = "u" + std::to_string(i);
    out << R"({"parentUuid":null,"isSidechain":false,"type":"user",)" << session
        << R"(,"message":{"role":"user","content":"Keyboard prompt )" << i << R"("},"uuid":")" << user
        << R"(","timestamp":"2026-12-16T12:)" << minute << R"(:00.000Z"})" << "\n";
    out << R"({"parentUuid":")" << user << R"(","isSidechain":false,"type":"assistant",)" << session
        << R"(,"message":{"id":"m)" << i
        << R"(","model":"claude-sonnet-4-5","role":"assistant","type":"message","usage":{"input_tokens":3,"output_tokens":20}},"uuid":"a)"
        << i << R"(","timestamp":"2026-12-16T12:)" << minute << R"(:10.000Z"})" << "\n";
  }
}

QQuickItem* listOf(ViewHome::View& view) { return findItem(view.root(), "promptList"); }

// The row (its index in the day's prompts) that holds `item`, or -1.
int rowHolding(QQuickItem* list, QQuickItem* item) {
  QQuickItem* content = list->property("contentItem").value<QQuickItem*>();
  for (QQuickItem* slot = item; slot; slot = slot->parentItem()) {
    if (slot->parentItem() != content) continue;
    const QVariant index = slot->property("index");
    const bool inHeaderOrFooter = slot == list->property("headerItem").value<QQuickItem*>() ||
                                  slot == list->property("footerItem").value<QQuickItem*>();
    return index.isValid() && !inHeaderOrFooter ? index.toInt() : -1;
  }
  return -1;
}

bool insideList(QQuickItem* list, QQuickItem* item) {
  for (QQuickItem* i = item; i; i = i->parentItem()) {
    if (i == list) return true;
  }
  return false;
}

// One stop of a Tab walk: the control's name, and its row for a row's face.
QString stopName(QQuickItem* list, QQuickItem* item) {
  if (!item) return QStringLiteral("<none>");
  const int row = rowHolding(list, item);
  return row >= 0 ? item->objectName() + QStringLiteral(" %1").arg(row) : item->objectName();
}

struct Walk {
  QStringList names;
  bool allInSight = true;
  bool listInOrder = true;  // each stop in the list below the one before
};

// Presses `key` until the focus comes back to where it started.
Walk walkWith(ViewHome::View& view, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  QQuickItem* list = listOf(view);
  QQuickItem* content = list->property("contentItem").value<QQuickItem*>();
  Walk walk;
  QQuickItem* start = focused(view);
  QPointer<QQuickItem> last;
  const bool forward = !(modifiers & Qt::ShiftModifier);
  for (int i = 0; i < 200; ++i) {
    press(view, key, modifiers);
    QQuickItem* item = focused(view);
    if (item == start) break;
    walk.names << stopName(list, item);
    // Reached from the keyboard, every control shows its focus ring.
    if (item && item->property("visualFocus").isValid() && !item->property("visualFocus").toBool()) {
      ADD_FAILURE() << stopName(list, item).toStdString() << " shows no focus";
    }
    if (item && insideList(list, item)) {
      // Both measured now: the list may have moved its rows' origin since.
      if (last && last->isVisible() && insideList(list, last)) {
        // Reading order: down the list, and left to right along a line.
        const QPointF at = item->mapToItem(content, QPointF());
        const QPointF lastAt = last->mapToItem(content, QPointF());
        const bool after = at.y() > lastAt.y() + 0.5 || (std::abs(at.y() - lastAt.y()) <= 0.5 && at.x() > lastAt.x());
        const double y = at.y();
        const double lastY = lastAt.y();
        if (after != forward) {
          walk.listInOrder = false;
          ADD_FAILURE() << stopName(list, item).toStdString() << " at " << y << " after "
                        << stopName(list, last).toStdString() << " at " << lastY;
        }
      }
      last = item;
      if (!shownWithin(item, list)) {
        walk.allInSight = false;
        ADD_FAILURE() << stopName(list, item).toStdString() << " out of sight";
      }
    } else {
      last = nullptr;
    }
  }
  return walk;
}

TEST(KeyboardView, TabVisitsEveryControlInTheOrderShownAndKeepsItInSight) {
  ViewHome home({.editLogs = addPrompts});
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView();
  view.window->requestActivate();
  ASSERT_EQ(view.model->promptCount(), kRows);
  // A day change refills the list's pooled rows out of their order.
  press(view, Qt::Key_Left);
  press(view, Qt::Key_Right);
  ASSERT_EQ(view.model->dayOffset(), 0);

  press(view, Qt::Key_Tab);
  ASSERT_EQ(stopName(listOf(view), focused(view)), "popOutButton");
  const Walk forward = walkWith(view, Qt::Key_Tab);
  // The next-day button is disabled today; the Claude Code plan has no
  // monthly cost to record; nothing is missing from the logs.
  QStringList expected{"refreshButton",  "previousDayButton", "refreshPlansButton", "monthlyCostButton",
                       "codexUsageLink", "claudeUsageLink",   "creditInfoButton",  "byProjectDisclosure"};
  for (int row = 0; row < kRows; ++row) expected << QStringLiteral("rowDisclosure %1").arg(row);
  expected << "unattributedDisclosure" << "accountButton" << "optionsButton";
  EXPECT_EQ(forward.names, expected);
  EXPECT_TRUE(forward.listInOrder);
  EXPECT_TRUE(forward.allInSight);

  // Shift+Tab goes back the same way, from the options button.
  press(view, Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_EQ(stopName(listOf(view), focused(view)), "optionsButton");
  const Walk backward = walkWith(view, Qt::Key_Backtab, Qt::ShiftModifier);
  QStringList reversed;
  for (auto it = expected.crbegin() + 1; it != expected.crend(); ++it) reversed << *it;
  reversed << "popOutButton";
  EXPECT_EQ(backward.names, reversed);
  EXPECT_TRUE(backward.listInOrder);
  EXPECT_TRUE(backward.allInSight);
}

TEST(KeyboardView, ArrowAndPagingKeysMoveThroughTheRows) {
  ViewHome home({.editLogs = addPrompts});
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView();
  view.window->requestActivate();
  QQuickItem* list = listOf(view);

  // From the controls above the list, Down enters it at its first row.
  press(view, Qt::Key_Tab);
  press(view, Qt::Key_Down);
  ASSERT_EQ(rowHolding(list, focused(view)), 0);

  struct Step {
    Qt::Key key;
    int row;  // -1: anywhere between the rows before and after
  };
  int last = 0;
  const std::vector<Step> steps = {
      {Qt::Key_Down, 1},      {Qt::Key_Down, 2}, {Qt::Key_Up, 1},     {Qt::Key_PageDown, -1}, {Qt::Key_PageDown, -1},
      {Qt::Key_End, kRows - 1}, {Qt::Key_Down, kRows - 1}, {Qt::Key_PageUp, -1}, {Qt::Key_Home, 0}, {Qt::Key_Up, 0},
  };
  for (const Step& step : steps) {
    press(view, step.key);
    QQuickItem* item = focused(view);
    const int row = rowHolding(list, item);
    SCOPED_TRACE(QTest::toString(QKeySequence(step.key)));
    EXPECT_EQ(item ? item->objectName() : QString(), "rowDisclosure");
    if (step.row >= 0) {
      EXPECT_EQ(row, step.row);
    } else if (step.key == Qt::Key_PageDown) {
      EXPECT_GT(row, last + 1);  // more than one row at a time
    } else {
      EXPECT_LT(row, last - 1);
    }
    EXPECT_EQ(list->property("currentIndex").toInt(), row);
    EXPECT_TRUE(shownWithin(item, list)) << "row " << row << " at " << item->mapToScene(QPointF()).y() << "+" << item->height()
        << " list " << list->mapToScene(QPointF()).y() << "+" << list->height() << " contentY " << list->property("contentY").toDouble()
        << " originY " << list->property("originY").toDouble() << " contentHeight " << list->property("contentHeight").toDouble();
    last = row;
  }

  // Return opens the focused row; Left and Right still step the days.
  press(view, Qt::Key_Return);
  QQuickItem* first = nullptr;
  QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, first), Q_ARG(int, 0));
  ASSERT_TRUE(first);
  EXPECT_TRUE(findItem(first, "rowDetails")->isVisible());
  // Tab goes through the open row's controls before the next row.
  QStringList inRow;
  for (int i = 0; i < 3; ++i) {
    press(view, Qt::Key_Tab);
    inRow << stopName(list, focused(view));
  }
  EXPECT_EQ(inRow, (QStringList{"billingMenuButton 0", "technicalDisclosure 0", "rowDisclosure 1"}));
  press(view, Qt::Key_Left);
  EXPECT_EQ(view.model->dayOffset(), -1);
}

// What a screen reader's "Press" does to an item.
void pressForScreenReader(QQuickItem* item) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
  ASSERT_TRUE(accessible && accessible->actionInterface()) << item->objectName().toStdString();
  accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// Return or Enter sent to the item itself, as Qt Quick delivers it to the
// focused item.
void sendKey(QQuickItem* item, Qt::Key key) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(item, &down);
  QCoreApplication::sendEvent(item, &up);
}

// Every kind of button (a symbol, a link, a disclosure, the record menu's
// button, a bordered action button) takes Return, Enter and a screen
// reader's press, and none of them while it is disabled.
TEST(KeyboardView, EveryKindOfButtonIsPressedByReturnEnterAndScreenReadersUnlessDisabled) {
  ViewHome home;
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView();
  view.window->requestActivate();
  view.model->toggleRow(QString::fromStdString(std::string(view.model->prompts()->receiptAt(0)->id)));
  settle(*view.window);

  for (const char* name : {"popOutButton", "codexUsageLink", "unattributedDisclosure", "billingMenuButton"}) {
    SCOPED_TRACE(name);
    QQuickItem* button = findItem(view.root(), name);
    ASSERT_TRUE(button);
    QSignalSpy clicked(button, SIGNAL(clicked()));
    sendKey(button, Qt::Key_Return);
    sendKey(button, Qt::Key_Enter);
    pressForScreenReader(button);
    EXPECT_EQ(clicked.count(), 3);
    settle(*view.window);

    button->setEnabled(false);
    sendKey(button, Qt::Key_Return);
    pressForScreenReader(button);
    EXPECT_EQ(clicked.count(), 3);
    button->setEnabled(true);
  }

  // The amount form's Save, disabled while the amount is empty.
  view.model->openChargeForm(QString::fromStdString(std::string(view.model->prompts()->receiptAt(0)->id)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(view.root(), "saveAmountButton") != nullptr; }, 5000));
  QQuickItem* save = findItem(view.root(), "saveAmountButton");
  ASSERT_FALSE(save->isEnabled());
  QSignalSpy clicked(save, SIGNAL(clicked()));
  sendKey(save, Qt::Key_Return);
  pressForScreenReader(save);
  EXPECT_EQ(clicked.count(), 0);
  EXPECT_TRUE(home.meter().billing().prompts().empty());
}

// Rows, links and buttons answer the pointer: a row's card lights up, a link
// takes the hand cursor and its underline, a button its hover face.
TEST(PointerView, RowsLinksAndButtonsShowTheyAreUnderThePointer) {
  ViewHome home;
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView();
  QQuickWindow* window = view.window.get();
  auto hover = [&](QQuickItem* item) {
    QTest::mouseMove(window, QPoint(2, window->height() - 2));
    QTest::qWait(20);
    QTest::mouseMove(window, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    settle(*view.window);
  };

  QQuickItem* row = findItem(view.root(), "promptRow");
  const QColor resting = row->property("color").value<QColor>();
  hover(row);
  EXPECT_NE(row->property("color").value<QColor>(), resting);

  QQuickItem* link = findItem(view.root(), "codexUsageLink");
  hover(link);
  EXPECT_EQ(window->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(link->property("contentItem").value<QQuickItem*>()->property("font").value<QFont>().underline());

  QQuickItem* button = findItem(view.root(), "refreshPlansButton");
  QQuickItem* face = button->property("background").value<QQuickItem*>();
  const QColor before = face->property("color").value<QColor>();
  hover(button);
  EXPECT_TRUE(button->property("hovered").toBool());
  EXPECT_NE(face->property("color").value<QColor>(), before);
  EXPECT_NE(window->cursor().shape(), Qt::PointingHandCursor);
}

}  // namespace
}  // namespace tq
