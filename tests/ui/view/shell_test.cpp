// The shell's own rules: where the drop-down goes, the panel's saved frame,
// the update settings without a feed, the tray icon's pixels and texts.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "tests/ui/view/view_fixture.h"
#include "ui/shell/autostart_entry.h"
#include "ui/shell/drop_down.h"
#include "ui/shell/meter_panel.h"
#include "ui/shell/tray_icon.h"
#include "ui/shell/tray_icon_image.h"

namespace tq::ui {
namespace {

// Placement is called as a pure function of window size, anchor, pointer and screen rectangle, so
// each case is plain arithmetic and needs neither a window nor a tray.
TEST(DropDownPlacement, BesideTheAnchorAndAlwaysOnScreen) {
  // kDropDownSize when this was written; placement takes any size.
  const QSize size(415, 548);
  const QRect screen(0, 0, 1920, 1080);
  struct Case {
    const char* name;
    QRect anchor;
    // Counts only when the anchor is a null rectangle. The anchored cases leave it at (0, 0),
    // which must not influence their result.
    QPoint pointer;
    QPoint expected;
  };
  // Expected x is the anchor's centre less half the width: QRect(1000, 0, 24, 24) covers pixels
  // 1000 to 1023, its integer centre is 1011, and 415 / 2 gives 207, so x is 804. At the right
  // edge 1909 - 207 = 1702 would end at 2117, past 1920, so x becomes 1505. Below a pointer at y
  // 1000 the window would end at 1549, past 1080, so it goes above, at 452.
  const Case cases[] = {
      {"icon in a top panel: below it, centred", QRect(1000, 0, 24, 24), {}, QPoint(1011 - 207, 24)},
      {"icon in a bottom panel: above it", QRect(1000, 1056, 24, 24), {}, QPoint(1011 - 207, 1056 - 548)},
      {"icon at the right edge: pulled in", QRect(1900, 0, 20, 24), {}, QPoint(1920 - 415, 24)},
      {"icon at the left edge: pulled in", QRect(0, 0, 20, 24), {}, QPoint(0, 24)},
      {"no icon geometry: at the pointer", QRect(), QPoint(500, 300), QPoint(500 - 207, 301)},
      {"pointer low on the screen: above it", QRect(), QPoint(500, 1000), QPoint(500 - 207, 1000 - 548)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DropDown::placement(size, c.anchor, c.pointer, screen), c.expected) << c.name;
  }
  // A screen smaller than the window: its top left corner, never beyond it.
  EXPECT_EQ(DropDown::placement(size, QRect(), QPoint(100, 100), QRect(50, 40, 300, 300)), QPoint(50, 40));
}

TEST(DropDown, IsTitledLikeTheTrayIconAndOpensOnce) {
  testing_view::ViewHome home;
  QQmlEngine engine;
  prepareEngine(engine);
  // Stays 0 if the callback never runs. Otherwise it holds 100 plus the day offset, so 99 shows
  // both that the pop-out happened and that it carried offset -1, the day chosen just before.
  int poppedOut = 0;
  DropDown dropDown({&engine, &home.meter(), &home.updates(), &home.appearance()},
                    [&](int dayOffset) { poppedOut = 100 + dayOffset; });
  // The drop-down has its window, title and size from construction on, before any toggle. The
  // count joins the title only once the first report is in.
  EXPECT_EQ(dropDown.window()->title(), "Tallyquill");
  EXPECT_EQ(dropDown.window()->size(), kDropDownSize);
  ASSERT_TRUE(home.waitForReport());
  EXPECT_EQ(dropDown.window()->title(), "Tallyquill, 5 prompts today");

  dropDown.toggle(QRect(10, 0, 24, 24));
  EXPECT_TRUE(dropDown.isVisible());
  dropDown.model()->previousDay();
  dropDown.model()->popOut();
  EXPECT_EQ(poppedOut, 99);
  // The same call that opened the window closes it, so what a toggle does depends on the window's
  // current visibility.
  dropDown.toggle(QRect(10, 0, 24, 24));
  EXPECT_FALSE(dropDown.isVisible());
}

TEST(MeterPanel, OpensOnceCentredThenWhereItWasLeft) {
  testing_view::ViewHome home;
  QTemporaryDir dir;
  QSettings settings(dir.filePath(QStringLiteral("panel.ini")), QSettings::IniFormat);
  QQmlEngine engine;
  prepareEngine(engine);
  const ViewContext context{&engine, &home.meter(), &home.updates(), &home.appearance()};
  {
    MeterPanel panel(context, &settings);
    // The panel makes its window on the first show, so window() is null until then and callers
    // have to allow for that.
    EXPECT_EQ(panel.window(), nullptr);
    panel.show(-2);
    ASSERT_TRUE(panel.window());
    EXPECT_EQ(panel.window()->size(), kPanelSize);
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Integer rectangles round their centre down, so the two centres may differ slightly. The
    // limit is 2 pixels for x and y together.
    EXPECT_LE((panel.window()->geometry().center() - centre).manhattanLength(), 2);
    EXPECT_EQ(panel.window()->minimumSize(), kPanelMinimumSize);
    EXPECT_EQ(panel.window()->title(), "Tallyquill");
    // A new panel starts pinned above other windows, so the first togglePin below takes the hint
    // away and the second restores it.
    EXPECT_TRUE(panel.window()->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(panel.model()->dayOffset(), -2);

    // A second pop-out brings back the same panel at its own day.
    QQuickView* first = panel.window();
    panel.window()->hide();
    // The offset passed here is ignored because the panel already has a day: it stays at -2
    // instead of jumping to 0.
    panel.show(0);
    EXPECT_EQ(panel.window(), first);
    EXPECT_TRUE(panel.window()->isVisible());
    EXPECT_EQ(panel.model()->dayOffset(), -2);

    panel.model()->togglePin();
    EXPECT_FALSE(panel.window()->flags() & Qt::WindowStaysOnTopHint);
    panel.model()->togglePin();
    EXPECT_TRUE(panel.window()->flags() & Qt::WindowStaysOnTopHint);

    // The move and the wait both belong inside this block, while the panel is still alive to
    // notice the change and save its frame.
    panel.window()->setGeometry(QRect(120, 90, 500, 640));
    QTest::qWait(600);  // the frame is written once moves stop
  }
  EXPECT_EQ(settings.value(QLatin1String(MeterPanel::kFrameKey)).toRect(), QRect(120, 90, 500, 640));
  // A second panel on the same settings plays the next launch. It has to take the saved frame over
  // the centred default.
  MeterPanel relaunched(context, &settings);
  relaunched.show(0);
  EXPECT_EQ(relaunched.window()->geometry(), QRect(120, 90, 500, 640));
  home.waitForReport();
}

TEST(OptionsMenu, OpenAtLoginWritesTheEntryAndShowsWhatTheFolderHolds) {
  testing_view::ViewHome home;
  QTemporaryDir dir;
  AutostartEntry autostart(dir.filePath(QStringLiteral("autostart")), QStringLiteral("/usr/bin/tallyquill"));
  QQmlEngine engine;
  prepareEngine(engine);
  const ViewContext context{&engine, &home.meter(), &home.updates(), &home.appearance(), &autostart};
  MeterViewOptions options;
  options.popOut = [](int) {};
  options.dismiss = [] {};
  MeterViewModel model(&home.meter(), std::move(options));
  // Declared after the engine, the autostart entry and the model it uses, so it is destroyed
  // before them.
  auto window = createMeterWindow(context, &model, true);
  window->show();
  testing_view::settle(*window);

  // Clicked as a user would, so that the check mark's binding is put to the test.
  auto clickItem = [&] {
    QMetaObject::invokeMethod(testing_view::findItem(window->rootObject(), "optionsButton"), "clicked");
    testing_view::settle(*window);
    // Searched from the window's content item, not the root object, because popups live on the
    // window's overlay, outside the root object's tree.
    QQuickItem* item = testing_view::findItem(window->contentItem(), "openAtLoginItem");
    // The cast gives both returns the same type. A bare nullptr would make the lambda's return
    // type deduction fail.
    if (!item || !item->isVisible()) return static_cast<QQuickItem*>(nullptr);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
    testing_view::settle(*window);
    return item;
  };
  // Reads the check mark without changing the setting. The button's signal is sent a second time
  // after the reading, so that the next call opens the menu anew and sees the folder's state at
  // that moment.
  auto checkedNow = [&] {
    QMetaObject::invokeMethod(testing_view::findItem(window->rootObject(), "optionsButton"), "clicked");
    testing_view::settle(*window);
    const bool checked = testing_view::findItem(window->contentItem(), "openAtLoginItem")->property("checked").toBool();
    QMetaObject::invokeMethod(testing_view::findItem(window->rootObject(), "optionsButton"), "clicked");
    testing_view::settle(*window);
    return checked;
  };

  EXPECT_FALSE(checkedNow());
  ASSERT_TRUE(clickItem());
  EXPECT_TRUE(QFile::exists(autostart.path()));
  EXPECT_TRUE(checkedNow());
  ASSERT_TRUE(clickItem());
  EXPECT_FALSE(QFile::exists(autostart.path()));
  EXPECT_FALSE(checkedNow());
  // Turned on or off elsewhere (a desktop's settings): the menu shows it
  // when it opens next.
  autostart.setEnabled(true);
  QFile entry(autostart.path());
  ASSERT_TRUE(entry.open(QIODevice::Append));
  // The file still exists after this, but a desktop entry with Hidden=true counts as absent. The
  // check mark therefore can't rest on the file's existence alone.
  entry.write("Hidden=true\n");
  entry.close();
  EXPECT_FALSE(checkedNow());
  // The altered file goes first, so that enabling writes a new entry without the Hidden line.
  QFile::remove(autostart.path());
  autostart.setEnabled(true);
  EXPECT_TRUE(checkedNow());
  home.waitForReport();
}

TEST(AppUpdates, WithoutAFeedNothingStartsAndTheItemsStayHidden) {
  AppUpdates updates(QString(), nullptr);
  updates.start();
  updates.start();
  EXPECT_FALSE(updates.hasController());
  EXPECT_FALSE(updates.canCheck());
  EXPECT_FALSE(updates.automaticUpdates());
}

TEST(TrayIcon, TooltipFollowsTodaysCountAndTheBadgeShowsIt) {
  testing_view::ViewHome home;
  TrayIcon tray(&home.meter(), &home.appearance());
  EXPECT_EQ(tray.toolTip(), "Tallyquill");
  ASSERT_TRUE(home.waitForReport());
  EXPECT_EQ(tray.toolTip(), "Tallyquill, 5 prompts today");

  // The badge is the only orange in the icon.
  auto orangePixels = [](const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Adds 1 for each nearly opaque orange pixel. A colour such as (230, 120, 40) counts,
        // while white fails on green and blue, and faint antialiased edges fail on alpha.
        n += c.alpha() > 200 && c.red() > 200 && c.green() > 90 && c.green() < 160 && c.blue() < 80;
      }
    }
    return n;
  };
  EXPECT_EQ(orangePixels(TrayIconImage::render(32, true, QString())), 0);
  // A count of zero draws no badge, the same as having no count.
  EXPECT_EQ(orangePixels(TrayIconImage::render(32, true, QStringLiteral("0"))), 0);
  EXPECT_GT(orangePixels(TrayIconImage::render(32, true, QStringLiteral("12"))), 20);

  // At every panel size and count the bolt stays whole: the badge goes
  // beside or below it, so the bolt's light pixels (on a dark panel; the
  // digits are dark) still span its tall shape, not a covered stump.
  auto boltAspect = [](const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Grows the box to take in each light, nearly grey pixel. Uniting with the initially null
        // rectangle yields just the first pixel, so the box starts at the right place.
        if (c.alpha() > 200 && c.lightness() > 130 && c.saturation() < 40) box |= QRect(x, y, 1, 1);
      }
    }
    // With no light pixel found the result is 0, which avoids dividing by zero and still fails the
    // lower bound below.
    return box.isEmpty() ? 0.0 : double(box.height()) / box.width();
  };
  for (int size : {16, 22, 24, 32}) {
    for (const char* count : {"", "5", "31", "999", "1,234"}) {
      const double aspect = boltAspect(TrayIconImage::render(size, true, QLatin1String(count)));
      // A bolt 20 pixels high and 10 wide gives 2.0 and passes. Covered down to 10 by 10 it would
      // give 1.0 and fail here, while one cut narrow would exceed the upper bound.
      EXPECT_GT(aspect, 1.3) << size << " px, count " << count;
      EXPECT_LT(aspect, 2.6) << size << " px, count " << count;
    }
  }
}

TEST(TrayIcon, TheCountGoesToTheLabelOnDesktopsWhosePanelsShowIt) {
  // The names may be colon-separated lists, as in XDG_CURRENT_DESKTOP, so GNOME has to be
  // recognised as one entry among others, as in "Budgie:GNOME".
  const std::vector<std::pair<const char*, bool>> cases{
      {"GNOME", true}, {"ubuntu:GNOME", true}, {"Unity", true}, {"Budgie:GNOME", true},
      {"KDE", false},  {"XFCE", false},        {"", false},     {"X-Cinnamon", false}};
  for (const auto& [desktops, labels] : cases) {
    EXPECT_EQ(TrayIcon::desktopShowsLabels(QLatin1String(desktops)), labels) << desktops;
  }
  // GNOME's top bar is dark in either scheme; elsewhere the appearance says.
  EXPECT_TRUE(TrayIcon::panelIsDark(QStringLiteral("ubuntu:GNOME"), false));
  EXPECT_FALSE(TrayIcon::panelIsDark(QStringLiteral("KDE"), false));
  EXPECT_TRUE(TrayIcon::panelIsDark(QStringLiteral("KDE"), true));
}

}  // namespace
}  // namespace tq::ui
