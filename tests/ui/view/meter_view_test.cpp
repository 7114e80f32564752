// The real QML views on the fixture logs, read through the item tree: texts,
// visibility and enabled states, not pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <QQmlProperty>
#include <QTest>

#include "core/receipts/usage_totals.h"
#include "core/support/money_format.h"
#include "tests/ui/view/view_actions.h"
#include "tests/ui/view/view_fixture.h"
#include "ui/presentation/locale_format.h"

namespace tq {
namespace {

using testing_view::findItem;
using testing_view::findItems;
using testing_view::findText;
using testing_view::settle;
using testing_view::ViewHome;
using testing_view::ViewHomeOptions;
namespace fs = std::filesystem;

using testing_view::textOf;
// Delegates are children in the order they were made; rows are shown by y.
std::vector<QQuickItem*> rowsOf(QQuickItem* root) {
  std::vector<QQuickItem*> rows = findItems(root, QStringLiteral("promptRow"));
  // Scene coordinates put rows of different parents on one scale, such as those of the list and
  // those of a group in its footer. Rows of equal y keep the order findItems gave them.
  std::stable_sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) {
    return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
  });
  return rows;
}

// Reads only the rows that exist at the moment, from top to bottom. For a whole day, rows beyond
// the fold included, use allRowTitles.
QStringList rowTitles(QQuickItem* root) {
  QStringList titles;
  for (QQuickItem* row : rowsOf(root)) {
    QQuickItem* title = findItem(row, QStringLiteral("rowTitle"));
    titles << textOf(title);
  }
  return titles;
}

// Compares the whole title and returns the topmost match. The result is null when no such row has
// been made yet, which can also mean that it lies beyond the fold, so callers assert on it or
// scroll first.
QQuickItem* rowTitled(QQuickItem* root, const QString& title) {
  for (QQuickItem* row : rowsOf(root)) {
    if (textOf(findItem(row, QStringLiteral("rowTitle"))) == title) return row;
  }
  return nullptr;
}

// Every row of the prompt log, scrolling it from top to bottom: rows beyond
// the fold are made only as they come near.
QStringList allRowTitles(ViewHome::View& view) {
  // A ListView's content need not start at 0, so positions count from originY. The end is the
  // contentY at which the last row touches the lower edge. When all rows fit, the end lies at or
  // before the origin and the loop below stops after one pass.
  QQuickItem* list = findItem(view.root(), "promptList");
  const double origin = list->property("originY").toDouble();
  const double end = origin + list->property("contentHeight").toDouble() - list->height();
  QStringList titles;
  // Steps of half a viewport make neighbouring stops overlap, and the min puts the last stop
  // exactly at the end. With origin 0, a list 400 high and content of 1000, the end is 600 and the
  // stops are 0, 200, 400 and 600.
  for (double y = origin;; y = std::min(end, y + list->height() / 2)) {
    QQmlProperty(list, "contentY").write(y);
    settle(*view.window);
    // Overlapping stops see the same row more than once, so a title is added the first time only.
    // Stops go downwards, which keeps the titles in display order. Two prompts with the same title
    // would count as one here.
    for (const QString& title : rowTitles(list)) {
      if (!titles.contains(title)) titles << title;
    }
    if (y >= end) break;
  }
  // Back to the top, so that lookups after this call find the newest rows. A ListView may drop
  // delegates that leave its view, so look rows up again after the call instead of keeping
  // pointers from before it.
  QQmlProperty(list, "contentY").write(origin);
  settle(*view.window);
  return titles;
}

// Titles are matched whole, so these must equal the prompt texts of the fixture logs. kExplain is
// the oldest prompt of today, kRetry the second newest, and kLate the single prompt of yesterday.
const QString kExplain = QStringLiteral("Explain how the draft and the router interact in this codebase.");
const QString kRetry = QStringLiteral("Add a retry with backoff to the upload client and cover it with a test.");
const QString kLate = QStringLiteral("Late one: rename the config loader");

TEST(MeterView, ShowsTheDayAndStepsBetweenDays) {
  ViewHome home;
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView();
  QQuickItem* root = view.root();
  ASSERT_TRUE(root);

  EXPECT_EQ(textOf(findItem(root, "dayTitle")), "Today");
  EXPECT_EQ(textOf(findItem(root, "promptCount")), "5 prompts");
  // Today is the last day that can be reached, so the way forward is closed until a step back is
  // taken. The two checks after it tell the drop-down from the panel: the one has the pop-out
  // button, the other the pin.
  EXPECT_FALSE(findItem(root, "nextDayButton")->isEnabled());
  EXPECT_TRUE(findItem(root, "popOutButton")->isVisible());
  EXPECT_FALSE(findItem(root, "pinButton")->isVisible());
  // Newest first; the attachment-only prompt has a title of its own, and the
  // prompt of 23:59 yesterday is not today's.
  EXPECT_EQ(allRowTitles(view), (QStringList{"Why does the upload test hang on CI but not locally?", kRetry,
                                          "Attachment prompt", "thanks! now update the changelog", kExplain}));

  QQuickItem* retry = rowTitled(root, kRetry);
  ASSERT_TRUE(retry);
  // The time has a narrow no-break space (U+202F) before AM. The text is compared character by
  // character, so a plain space here would not match.
  EXPECT_TRUE(findText(retry, QString::fromUtf8("Claude Code · 11:30\u202FAM")));
  EXPECT_EQ(textOf(findItem(retry, "badgeText")), QString::fromUtf8("—"));

  view.model->previousDay();
  settle(*view.window);
  // The date is checked twice: against the shared formatter, which ties the view to it, and then
  // as plain text, which catches a change in the formatter that would alter both sides of the
  // first check alike.
  EXPECT_EQ(textOf(findItem(root, "dayTitle")),
            QString::fromStdString(ui::abbreviatedDate(*LocalDate::from(2026, 12, 15), "en_US")));
  EXPECT_EQ(textOf(findItem(root, "dayTitle")), "Dec 15, 2026");
  EXPECT_EQ(textOf(findItem(root, "promptCount")), "1 prompt");
  EXPECT_EQ(allRowTitles(view), QStringList{kLate});
  EXPECT_TRUE(findItem(root, "nextDayButton")->isEnabled());

  // Two days back nothing was logged: the empty state names both folders.
  view.model->previousDay();
  settle(*view.window);
  EXPECT_EQ(textOf(findItem(root, "promptCount")), "0 prompts");
  EXPECT_TRUE(findItem(root, "emptyState")->isVisible());
  EXPECT_EQ(textOf(findItem(root, "emptyTitle")), "No prompts for this day");
  EXPECT_TRUE(findText(root, QString::fromUtf8("Codex · Logs found")));
  EXPECT_TRUE(findText(root, QString::fromUtf8("Claude Code · Logs found")));
  EXPECT_FALSE(findItem(root, "promptLogTitle")->isVisible());
}

TEST(MeterView, OpensRowsAndTheirTechnicalDetailsAndClosesThemOnDayChange) {
  ViewHome home;
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView();
  QQuickItem* root = view.root();

  const QString first = QStringLiteral("Why does the upload test hang on CI but not locally?");
  QQuickItem* row = rowTitled(root, first);
  ASSERT_TRUE(row);
  EXPECT_FALSE(findItem(row, "rowDetails")->isVisible());
  // A real click on the row's face opens it.
  QQuickItem* face = findItem(row, "rowDisclosure");
  // The click below needs a face that has been laid out; on an item without height it would land
  // on something else.
  ASSERT_GT(face->height(), 10);
  // The point is taken in the face's own coordinates and mapped to the scene, which for a view's
  // window are the coordinates mouseClick expects.
  const QPointF centre = face->mapToScene(QPointF(face->width() / 3, face->height() / 2));
  QTest::mouseClick(view.window.get(), Qt::LeftButton, {}, centre.toPoint());
  settle(*view.window);
  ASSERT_TRUE(findItem(row, "rowDetails")->isVisible());
  EXPECT_TRUE(findItem(row, "rowTitleOpen")->isVisible());
  QQuickItem* technical = findItem(row, "technicalDisclosure");
  ASSERT_TRUE(technical->isVisible());
  // The technical details are not merely hidden while closed: no such item exists. That is why
  // this asks for an empty list and the check after the click counts exactly one.
  EXPECT_TRUE(findItems(row, "technicalDetails").empty());

  // Invoking the signal runs the button's handlers without a pointer, so it does not matter where
  // the item lies in the window.
  QMetaObject::invokeMethod(technical, "clicked");
  settle(*view.window);
  ASSERT_EQ(findItems(row, "technicalDetails").size(), 1u);
  QQuickItem* details = findItems(row, "technicalDetails").front();
  EXPECT_TRUE(findText(details, "claude-sonnet-4-5"));
  EXPECT_TRUE(findText(details, QString::fromUtf8("10 fresh in · 2,200 out")));
  EXPECT_TRUE(findText(details, "Token count recorded in logs"));

  // A Codex prompt whose quota window moved tells by how much.
  view.model->toggleRow(QString::fromStdString(std::string(view.model->prompts()->receiptAt(4)->id)));
  // Index 4 is the oldest of today's five prompts, the one titled kExplain. It is opened by its id
  // through the model, which works although its row may not have been made yet.
  view.model->toggleTechnicalDetails(QString::fromStdString(std::string(view.model->prompts()->receiptAt(4)->id)));
  // A position far beyond the content asks for the end of the list, where the oldest row is. Its
  // delegate has to exist before rowTitled can find it below.
  QQmlProperty(findItem(root, "promptList"), "contentY").write(100000);
  settle(*view.window);
  details = findItems(rowTitled(root, kExplain), "technicalDetails").front();
  EXPECT_TRUE(findText(details, "gpt-5.6-sol"));
  EXPECT_TRUE(findText(details, QString::fromUtf8("Observed quota change over the prompt · 2 percentage points")));
  EXPECT_TRUE(findText(details, "The 300-minute quota window may include other activity."));

  // One day back and one forward ends on the day the rows were opened on. If the model kept its
  // open rows over a day change, they would show as open again here.
  view.model->previousDay();
  view.model->nextDay();
  settle(*view.window);
  for (QQuickItem* r : rowsOf(root)) EXPECT_FALSE(findItem(r, "rowDetails")->isVisible());
}

TEST(MeterView, ShowsUnattributedUsageAfterThePromptsClosedAtFirst) {
  ViewHome home;
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView();
  QQuickItem* root = view.root();
  QQuickItem* list = findItem(root, "promptList");
  QQmlProperty(list, "contentY").write(100000);  // the footer comes into sight
  settle(*view.window);

  ASSERT_TRUE(findItem(root, "unattributedUsage")->isVisible());
  EXPECT_TRUE(findText(root, "Usage without a matching prompt"));
  // The search starts at the group's own item, so the prompt rows above it do not count. Closed,
  // the group shows its heading and no row.
  EXPECT_EQ(rowTitles(findItem(root, "unattributedUsage")), QStringList());
  view.model->setShowUnattributed(true);
  settle(*view.window);
  EXPECT_EQ(rowTitles(findItem(root, "unattributedUsage")), QStringList{"Unattributed usage"});
  view.model->previousDay();
  // The model's own state is read here, not an item, so nothing has to settle first.
  EXPECT_FALSE(view.model->showUnattributed());
}

// The lines of the "By project" group as shown: name, prompts, amount.
QStringList projectLines(QQuickItem* root) {
  // The three lists are joined by index, which holds as long as each line has one item of each
  // name. Nothing is sorted by y here, unlike in rowsOf. With lists of different lengths the
  // surplus items are left out.
  const std::vector<QQuickItem*> names = findItems(root, "projectName");
  const std::vector<QQuickItem*> prompts = findItems(root, "projectPrompts");
  const std::vector<QQuickItem*> dollars = findItems(root, "projectDollars");
  QStringList lines;
  for (size_t i = 0; i < names.size() && i < prompts.size() && i < dollars.size(); ++i) {
    lines << textOf(names[i]) + " | " + textOf(prompts[i]) + " | " + textOf(dollars[i]);
  }
  return lines;
}

// The API-equivalent sum of the prompts of `day` given in `folder`, as the
// views write money.
QString dayDollars(const Meter& meter, LocalDate day, const std::string& folder) {
  Decimal sum;
  for (const Receipt& r : *meter.report()->receipts) {
    // Three things keep a receipt out of the sum: it has no prompt, it falls on another day by the
    // meter's own calendar, or its folder differs from the full path given.
    if (!r.prompt || meter.calendar().dayOf(r.date) != day || r.workplace.folder() != folder) continue;
    // A receipt without an equivalent price adds nothing, so the sum covers the priced prompts
    // only.
    if (auto usd = totals(r).equivalentUSD) sum += *usd;
  }
  return QString::fromStdString(format::dollars(sum, "en_US"));
}

// The fixture's Codex session was given in "api" on main, its Claude Code
// sessions in "app": today's on a branch, yesterday's on none.
TEST(MeterView, ShowsTheDayByProjectClosedAtFirstAndClosesItOnDayChange) {
  ViewHome home;
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView();
  // A second view on the same meter. It stays closed while the first one opens its group, which
  // shows that the open state belongs to the view's model and not to the shared data.
  auto panel = home.makeView(/*panel=*/true);
  QQuickItem* root = view.root();
  QQuickItem* face = findItem(root, "byProjectDisclosure");
  ASSERT_TRUE(face && face->isVisible());
  EXPECT_EQ(face->property("accessibleName").toString(), "By project");
  EXPECT_FALSE(findItem(root, "projectLines")->isVisible());

  testing_view::click(view, face);
  EXPECT_TRUE(view.model->showByProject());
  EXPECT_FALSE(panel.model->showByProject()) << "each view keeps its own";
  // Most dollars first: the sums of each project's prompts (usage without a
  // prompt has its own group).
  const LocalDate today = *LocalDate::parse(testing_view::kToday);
  const QString api = dayDollars(home.meter(), today, "/home/dana/work/api");
  const QString app = dayDollars(home.meter(), today, "/home/dana/work/app");
  // The expected amounts are summed from the report by dayDollars, apart from the view's own
  // grouping.
  EXPECT_EQ(projectLines(root), (QStringList{"api | 3 prompts | " + api, "app | 2 prompts | " + app}));
  // The literal amounts pin the prices too: the sums above come from the same receipts as the
  // view, so a wrong price would change both sides alike. They also give the order, $0.3465 before
  // $0.1135.
  EXPECT_EQ(api, "$0.3465");
  EXPECT_EQ(app, "$0.1135");

  // An open row names its project and branch first in its details.
  const std::string claudeID(view.model->prompts()->receiptAt(0)->id);
  view.model->toggleRow(QString::fromStdString(claudeID));
  view.model->toggleTechnicalDetails(QString::fromStdString(claudeID));
  settle(*view.window);
  QQuickItem* details = findItems(rowTitled(root, "Why does the upload test hang on CI but not locally?"), "technicalDetails").front();
  EXPECT_EQ(textOf(findItem(details, "projectLine")), QString::fromUtf8("Project app · fix/upload-retry"));

  // A new project on a refresh joins the open group in its place.
  const fs::path site = home.logs() / "claude" / "projects" / "-home-dana-work-site";
  fs::create_directories(site);
  // The stream is a temporary and closes at the end of the statement, so both lines are on disk
  // before the refresh reads them. The folder's name is the cwd with dashes for slashes, and the
  // project's shown name is the cwd's last part.
  std::ofstream(site / "6f5e4d3c-0000-4000-8000-000000000004.jsonl")
      << R"({"parentUuid":null,"isSidechain":false,"cwd":"/home/dana/work/site","sessionId":"6f5e4d3c-0000-4000-8000-000000000004","type":"user","message":{"role":"user","content":"Fix the footer"},"uuid":"c1","timestamp":"2026-12-16T15:30:00.000Z"})"
      << "\n"
      << R"({"parentUuid":"c1","isSidechain":false,"cwd":"/home/dana/work/site","sessionId":"6f5e4d3c-0000-4000-8000-000000000004","type":"assistant","message":{"id":"msg_s1","model":"claude-opus-4-5","role":"assistant","type":"message","usage":{"input_tokens":10,"output_tokens":10000}},"uuid":"c2","timestamp":"2026-12-16T15:30:30.000Z"})"
      << "\n";
  ASSERT_TRUE(home.refreshAndWait());
  settle(*view.window);
  EXPECT_TRUE(view.model->showByProject());
  const QString siteDollars = dayDollars(home.meter(), today, "/home/dana/work/site");
  // This order holds while the new project's sum lies between $0.1135 and $0.3465. Changing its
  // token counts, its model or that model's price can move the line. The other two amounts are
  // those from before the refresh, which must not change them.
  EXPECT_EQ(projectLines(root),
            (QStringList{"api | 3 prompts | " + api, "site | 1 prompt | " + siteDollars, "app | 2 prompts | " + app}));

  // Another day is entered with the group closed, and has its own projects.
  view.model->previousDay();
  settle(*view.window);
  EXPECT_FALSE(view.model->showByProject());
  EXPECT_FALSE(findItem(root, "projectLines")->isVisible());
  view.model->setShowByProject(true);
  settle(*view.window);
  // The group had to be opened again for this day. The app line now counts yesterday's one prompt,
  // so its sum is taken for the day before today.
  EXPECT_EQ(projectLines(root),
            QStringList{"app | 1 prompt | " + dayDollars(home.meter(), today.addingDays(-1), "/home/dana/work/app")});
  const std::string lateID(view.model->prompts()->receiptAt(0)->id);
  view.model->toggleRow(QString::fromStdString(lateID));
  view.model->toggleTechnicalDetails(QString::fromStdString(lateID));
  settle(*view.window);
  // Yesterday's session has no branch, so the line ends after the project's name, without the
  // separator.
  EXPECT_EQ(textOf(findItem(findItems(rowTitled(root, kLate), "technicalDetails").front(), "projectLine")),
            "Project app");
  view.model->nextDay();
  settle(*view.window);
  EXPECT_FALSE(view.model->showByProject());

  // Two days back there is no prompt log, and with it no group.
  view.model->previousDay();
  view.model->previousDay();
  settle(*view.window);
  // The same item as at the start of the test: the day changes hide the group's face and do not
  // replace it.
  EXPECT_FALSE(face->isVisible());
}

// Space and Return toggle the group from the keyboard, which shows its ring.
TEST(MeterView, TheByProjectGroupOpensAndClosesFromTheKeyboard) {
  ViewHome home;
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView();
  // Key presses and active focus reach items only in an active window.
  view.window->requestActivate();
  QQuickItem* face = findItem(view.root(), "byProjectDisclosure");
  // The reason matters: a control shows visual focus when it was reached by a key such as Tab, not
  // when focus came from the mouse.
  face->forceActiveFocus(Qt::TabFocusReason);
  settle(*view.window);
  EXPECT_TRUE(face->property("visualFocus").toBool());
  testing_view::press(view, Qt::Key_Space);
  EXPECT_TRUE(view.model->showByProject());
  EXPECT_TRUE(findItem(view.root(), "projectLines")->isVisible());
  testing_view::press(view, Qt::Key_Return);
  EXPECT_FALSE(view.model->showByProject());
  // Qt has separate keys for Return and for Enter on the keypad, so both are tried. The group goes
  // from closed to open with Space, closed with Return and open again with Enter.
  testing_view::press(view, Qt::Key_Enter);
  EXPECT_TRUE(view.model->showByProject());
  EXPECT_EQ(testing_view::focused(view), face);
}

TEST(MeterView, CreditEstimateExplanationOpensFromTheInformationButton) {
  ViewHome home;
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView();
  QQuickItem* root = view.root();
  QQuickItem* info = findItem(root, "creditInfoButton");
  ASSERT_TRUE(info && info->isVisible());
  QMetaObject::invokeMethod(info, "clicked");
  settle(*view.window);
  EXPECT_TRUE(view.model->showCreditEstimateInfo());
  // A popup lives on the window's overlay, outside the view's own tree.
  QQuickItem* text = findItem(view.window->contentItem(), "creditInfoText");
  ASSERT_TRUE(text);
  // Only the end of the text is pinned, the part that states the rate.
  EXPECT_TRUE(textOf(text).endsWith(QString::fromUtf8("reference rate of $0.04 per credit.")));

  // Yesterday holds only a Claude Code prompt: no estimate, no button.
  view.model->previousDay();
  settle(*view.window);
  EXPECT_FALSE(findItem(root, "creditInfoButton")->isVisible());
}

TEST(MeterView, EmptyStateBeforeTheFirstImportAndAfterAFailedOne) {
  {
    // With the first import held, the view can be seen before there is any report. The title then
    // tells of reading, while an empty day after a report has a title of its own, as the second
    // half shows.
    ViewHome home({.holdFirstImport = true});
    auto view = home.makeView();
    EXPECT_EQ(textOf(findItem(view.root(), "emptyTitle")), QString::fromUtf8("Reading local logs…"));
    EXPECT_EQ(textOf(findItem(view.root(), "promptCount")), "0 prompts");
    ASSERT_TRUE(home.waitForReport());
    settle(*view.window);
    EXPECT_EQ(textOf(findItem(view.root(), "promptCount")), "5 prompts");
  }
  // A store that fails still leads to a report, so the wait succeeds. The day is then empty and
  // the error line tells why.
  ViewHome broken({.failingStore = true});
  ASSERT_TRUE(broken.waitForReport());
  auto view = broken.makeView();
  QQuickItem* root = view.root();
  EXPECT_EQ(textOf(findItem(root, "emptyTitle")), "No prompts for this day");
  EXPECT_FALSE(findText(root, QString::fromUtf8("Codex · Logs found")));
  EXPECT_EQ(textOf(findItem(root, "errorText")), QString::fromUtf8("Tallyquill couldn’t open or save its receipt store."));
}

TEST(MeterView, ImportStatusGroupsUnreadableLinesUnderOneDisclosure) {
  // The edit has to be in place before the first import, since the very first report must already
  // count the unreadable line.
  ViewHome home({.editLogs = [](const fs::path& logs) {
    std::ofstream(logs / "claude" / "projects" / "-home-dana-work-app" / "broken.jsonl") << "{not json\n";
  }});
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView();
  QQuickItem* root = view.root();
  QQmlProperty(findItem(root, "promptList"), "contentY").write(100000);
  settle(*view.window);

  QQuickItem* disclosure = findItem(root, "missingDisclosure");
  ASSERT_TRUE(disclosure && disclosure->isVisible());
  EXPECT_FALSE(findItem(root, "importingOlder")->isVisible());
  EXPECT_FALSE(findItem(root, "missingDetails")->isVisible());
  QMetaObject::invokeMethod(disclosure, "clicked");
  settle(*view.window);
  EXPECT_TRUE(findItem(root, "missingDetails")->isVisible());
  EXPECT_TRUE(findText(root, QString::fromUtf8("Some log entries couldn’t be read.")));
  // An unreadable line and a log that is too large are told apart: the first must not bring up the
  // advice meant for the second.
  EXPECT_FALSE(findText(root, "Some logs are too large to import. Start a fresh Codex or Claude Code session "
                              "to track new prompts."));
}

// A model no table prices is named in the import status, with the day's
// tokens of it, and a price table of the user's own that cannot be read is
// named in the error line.
TEST(MeterView, ImportStatusNamesTheDaysUnpricedModelsAndASkippedPriceTable) {
  ViewHome home({.editLogs = [](const fs::path& logs) {
    // The cached tokens are part of the input and are not added again: 40,000 in and 1,220 out
    // give the 41,220 tokens expected below. As the session's first count, the same usage serves
    // as both its total and its last.
    const std::string usage = R"({"input_tokens":40000,"cached_input_tokens":30000,"output_tokens":1220})";
    std::ofstream(logs / "codex" / "sessions" / "rollout-2026-12-16T11-00-00-0f1a2b3c-0000-4000-8000-000000000009.jsonl")
        << R"({"timestamp":"2026-12-16T11:00:00.000Z","type":"session_meta","payload":{"id":"0f1a2b3c-0000-4000-8000-000000000009"}})" "\n"
        << R"({"timestamp":"2026-12-16T11:00:01.000Z","type":"turn_context","payload":{"turn_id":"1","model":"gpt-5-1-codex-2025-11-13"}})" "\n"
        << R"({"timestamp":"2026-12-16T11:00:01.000Z","type":"event_msg","payload":{"type":"user_message","message":"via the gateway"}})" "\n"
        << R"({"timestamp":"2026-12-16T11:00:30.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":)"
        << usage << R"(,"last_token_usage":)" << usage << "}}}\n"
        << R"({"timestamp":"2026-12-16T11:00:31.000Z","type":"event_msg","payload":{"type":"task_complete","turn_id":"1"}})" "\n";
    // The user's own price tables are read from config/prices beside the logs folder. The single
    // brace written there is not complete JSON, so the table cannot be read.
    const fs::path prices = logs.parent_path() / "config" / "prices";
    fs::create_directories(prices);
    std::ofstream(prices / "broken.json") << "{";
  }});
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView();
  QQuickItem* root = view.root();
  QQmlProperty(findItem(root, "promptList"), "contentY").write(100000);
  settle(*view.window);

  QQuickItem* notPriced = findItem(root, "notPricedText");
  ASSERT_TRUE(notPriced);
  EXPECT_TRUE(notPriced->isVisible());
  EXPECT_EQ(textOf(notPriced), "Not priced: gpt-5-1-codex-2025-11-13 (41,220 tokens)");
  // The message must name the full path of the table. What follows the colon, the reason, is left
  // open.
  EXPECT_TRUE(textOf(findItem(root, "errorText"))
                  .startsWith(QString::fromUtf8("Couldn’t use the price table ") +
                              QString::fromStdString((home.logs().parent_path() / "config" / "prices" / "broken.json").string()) +
                              ": "));

  // Yesterday's models all have prices.
  view.model->previousDay();
  settle(*view.window);
  EXPECT_FALSE(findItem(root, "notPricedText")->isVisible());
}

TEST(MeterView, RefreshWithoutChangeKeepsRowsAndANewPromptIsInsertedAboveThem) {
  ViewHome home;
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView();
  QQuickItem* root = view.root();
  // The id is copied because it outlasts row numbers: the same prompt is at row 1 now and at row 2
  // once a newer one has come.
  const std::string openID(view.model->prompts()->receiptAt(1)->id);
  view.model->toggleRow(QString::fromStdString(openID));
  settle(*view.window);
  const std::vector<QQuickItem*> before = rowsOf(root);

  ASSERT_TRUE(home.refreshAndWait());
  settle(*view.window);
  // The same delegates, not new ones; rows beyond the fold may have been
  // made meanwhile, after them.
  std::vector<QQuickItem*> after = rowsOf(root);
  ASSERT_GE(after.size(), before.size());
  // Only as many rows as there were before are compared, by pointer and in order, so extra rows
  // further down do not matter.
  after.resize(before.size());
  EXPECT_EQ(after, before);
  EXPECT_TRUE(findItem(before[1], "rowDetails")->isVisible());

  // Appends to a session file that has already been imported, so the refresh has to pick up a line
  // added to a known log. Its time is later than that of the other prompts of the day, which puts
  // it at the top.
  std::ofstream(home.logs() / "claude" / "projects" / "-home-dana-work-app" / "5e1d2c3b-0000-4000-8000-000000000002.jsonl",
                std::ios::app)
      << R"({"parentUuid":"a5","isSidechain":false,"sessionId":"5e1d2c3b-0000-4000-8000-000000000002","type":"user","message":{"role":"user","content":"One more thing"},"uuid":"a6","timestamp":"2026-12-16T15:00:00.000Z"})"
      << "\n";
  ASSERT_TRUE(home.refreshAndWait());
  settle(*view.window);
  EXPECT_EQ(textOf(findItem(root, "promptCount")), "6 prompts");
  EXPECT_EQ(rowTitles(root).front(), "One more thing");
  EXPECT_EQ(view.model->prompts()->rowOf(openID), 2);
  // The same delegate, one place further down: the new prompt was inserted and the list was not
  // rebuilt. A rebuilt list would make new items, even with equal texts.
  EXPECT_EQ(rowsOf(root)[2], before[1]);
  EXPECT_TRUE(findItem(before[1], "rowDetails")->isVisible());
}

TEST(MeterView, TheAccountButtonShowsAndHidesTheAccountCard) {
  ViewHome home;
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView();
  QQuickItem* root = view.root();
  QQuickItem* button = findItem(root, "accountButton");
  EXPECT_EQ(textOf(button), "Account");
  EXPECT_FALSE(findItem(root, "accountSection")->isVisible());
  QMetaObject::invokeMethod(button, "clicked");
  settle(*view.window);
  EXPECT_EQ(textOf(button), "Hide account");
  EXPECT_TRUE(findItem(root, "accountSection")->isVisible());
  // This build names no account service: nothing to connect to.
  EXPECT_FALSE(findItem(root, "connectControl")->isEnabled());
  EXPECT_EQ(findItem(root, "accountMessage")->property("text").toString(),
            "Tallyquill accounts are currently unavailable.");
}

TEST(MeterView, PanelShowsThePinAndNoPopOut) {
  ViewHome home;
  ASSERT_TRUE(home.waitForReport());
  // The panel opens on the day before today, as a panel popped out while yesterday is shown would.
  auto view = home.makeView(/*panel=*/true, /*dayOffset=*/-1);
  QQuickItem* root = view.root();
  EXPECT_FALSE(findItem(root, "popOutButton")->isVisible());
  QQuickItem* pin = findItem(root, "pinButton");
  ASSERT_TRUE(pin->isVisible());
  // The label names what a press would do, not the present state: a new panel is pinned and offers
  // Unpin. After togglePin it offers Pin.
  EXPECT_EQ(pin->property("label").toString(), "Unpin");
  EXPECT_EQ(textOf(findItem(root, "dayTitle")), "Dec 15, 2026");
  view.model->togglePin();
  EXPECT_EQ(pin->property("label").toString(), "Pin");
  EXPECT_EQ(pin->property("help").toString(), "Keep Tallyquill on top");
}

TEST(MeterView, OptionsMenuHoldsOnlyQuitWithoutAnUpdater) {
  ViewHome home;
  // No report is waited for here, since the menu does not depend on the logs.
  auto view = home.makeView();
  QMetaObject::invokeMethod(findItem(view.root(), "optionsButton"), "clicked");
  settle(*view.window);
  QQuickItem* overlay = view.window->contentItem();
  ASSERT_TRUE(findItem(overlay, "quitItem"));
  EXPECT_TRUE(findItem(overlay, "quitItem")->isVisible());
  EXPECT_EQ(findItem(overlay, "quitItem")->property("text").toString(), "Quit Tallyquill");
  // The updater's entries exist even without an updater and are merely hidden, so the test asks
  // for their visibility, not their absence.
  ASSERT_TRUE(findItem(overlay, "automaticUpdatesItem"));
  EXPECT_FALSE(findItem(overlay, "automaticUpdatesItem")->isVisible());
  EXPECT_FALSE(findItem(overlay, "checkForUpdatesItem")->isVisible());
  home.waitForReport();
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

TEST(MeterView, EveryDayActionWorksFromTheKeyboard) {
  ViewHome home;
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView();
  QQuickView* window = view.window.get();
  window->requestActivate();
  settle(*window);

  QTest::keyClick(window, Qt::Key_Left);
  settle(*window);
  EXPECT_EQ(view.model->dayOffset(), -1);
  QTest::keyClick(window, Qt::Key_Right);
  // The offsets go from 0 to -1 with Left, back to 0 with the first Right, and stay at 0 with the
  // second.
  QTest::keyClick(window, Qt::Key_Right);  // not past today
  settle(*window);
  EXPECT_EQ(view.model->dayOffset(), 0);

  // Tab walks the controls from the top; Return presses the one in focus.
  QStringList order;
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(window, Qt::Key_Tab);
    QQuickItem* focus = window->activeFocusItem();
    // A step without a focused item still leaves an entry, so the places in the list match the
    // number of Tabs pressed.
    order << (focus ? focus->objectName() : QStringLiteral("<none>"));
    // Return is pressed in the midst of the walk, while the button has the focus. The offset of -1
    // at the end shows that it was pressed exactly once.
    if (focus && focus->objectName() == "previousDayButton") QTest::keyClick(window, Qt::Key_Return);
  }
  settle(*window);
  // Only the first three stops are pinned; the later ones may change with the controls shown below
  // them.
  EXPECT_EQ(order.mid(0, 3), (QStringList{"popOutButton", "refreshButton", "previousDayButton"}));
  EXPECT_EQ(view.model->dayOffset(), -1);
}

}  // namespace
}  // namespace tq
