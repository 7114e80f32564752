// The day's rows change in place: what stays keeps its row, so the view keeps
// its delegates, open rows and scroll position.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "ui/view/day_receipts_model.h"
#include "ui/view/day_selection.h"

namespace tq::ui {
namespace {

// Fills only the fields these tests look at. Passing std::nullopt as `prompt` makes a receipt
// without one, which selectDay keeps apart from the prompts.
Receipt receipt(const std::string& id, Instant date, std::optional<std::string> prompt = "p") {
  Receipt r;
  r.id = id;
  r.provider = Provider::claude;
  r.date = date;
  r.prompt = std::move(prompt);
  return r;
}

using List = std::shared_ptr<const std::vector<Receipt>>;

// The pointers lead into the list's own vector, so they hold only while that list lives.
std::vector<const Receipt*> all(const List& list) {
  std::vector<const Receipt*> rows;
  for (const Receipt& r : *list) rows.push_back(&r);
  return rows;
}

// Reads through data() and a role, as a view would, so the order checked is the one shown.
QStringList ids(const DayReceiptsModel& model) {
  QStringList out;
  for (int i = 0; i < model.rowCount(); ++i) out << model.data(model.index(i), DayReceiptsModel::ReceiptIdRole).toString();
  return out;
}

// Members are built in this order and destroyed in reverse: settings need the folder, billing the
// settings, the model billing, and the tester and spies the model. Reordering them would hand out
// pointers to objects not yet built. A breach of the item model contract that the tester notices
// ends the run, even where no expectation fails.
struct Fixture {
  QTemporaryDir dir;
  QSettings settings{dir.filePath("s.ini"), QSettings::IniFormat};
  BillingRecords billing{&settings};
  DayReceiptsModel model{&billing, "en_US"};
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
  QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
  QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
  QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
  QSignalSpy reset{&model, &QAbstractItemModel::modelReset};

  void set(const List& list) { model.setRows(list, all(list)); }
  void clearSpies() {
    for (QSignalSpy* spy : {&inserted, &removed, &changed, &reset}) spy->clear();
  }
};

TEST(DayReceiptsModel, UpdatesInPlace) {
  Fixture f;
  f.set(std::make_shared<std::vector<Receipt>>(std::vector{receipt("c", 30), receipt("b", 20), receipt("a", 10)}));
  // Drops what the first fill emitted, so the counts below belong to the second set() alone.
  f.clearSpies();

  // The same receipts in a new list: nothing to tell.
  f.set(std::make_shared<std::vector<Receipt>>(std::vector{receipt("c", 30), receipt("b", 20), receipt("a", 10)}));
  EXPECT_EQ(f.inserted.count() + f.removed.count() + f.changed.count() + f.reset.count(), 0);

  // A new prompt on top, one gone from the middle, one changed.
  Receipt changedA = receipt("a", 10, "edited");
  // From c, b, a to d, c, a: "b" leaves row 1, "d" enters at row 0, and "a" keeps its id but has a
  // new prompt.
  f.set(std::make_shared<std::vector<Receipt>>(std::vector{receipt("d", 40), receipt("c", 30), changedA}));
  EXPECT_EQ(ids(f.model), (QStringList{"d", "c", "a"}));
  EXPECT_EQ(f.reset.count(), 0);
  ASSERT_EQ(f.removed.count(), 1);
  // Argument 1 is the first row removed. It is 1 only if the removal comes before the insertion;
  // with "d" already on top, "b" would be at row 2.
  EXPECT_EQ(f.removed.front().at(1).toInt(), 1);  // "b"
  ASSERT_EQ(f.inserted.count(), 1);
  EXPECT_EQ(f.inserted.front().at(1).toInt(), 0);
  ASSERT_EQ(f.changed.count(), 1);
  EXPECT_EQ(f.changed.front().at(0).value<QModelIndex>().row(), 2);
  EXPECT_EQ(f.model.data(f.model.index(2), DayReceiptsModel::TitleRole).toString(), "edited");
}

TEST(DayReceiptsModel, StartsAfreshWhenRowsThatStayChangeOrder) {
  Fixture f;
  f.set(std::make_shared<std::vector<Receipt>>(std::vector{receipt("b", 20), receipt("a", 10)}));
  f.clearSpies();
  // Both ids stay but swap places, which removals and insertions of other rows cannot express, so
  // one reset is expected.
  f.set(std::make_shared<std::vector<Receipt>>(std::vector{receipt("a", 30), receipt("b", 20)}));
  EXPECT_EQ(f.reset.count(), 1);
  EXPECT_EQ(ids(f.model), (QStringList{"a", "b"}));
}

TEST(DaySelection, TakesTheLocalDayOutOfANewestFirstList) {
  const Calendar berlin = *Calendar::withZone("Europe/Berlin");
  // 2026-12-15 in Berlin runs from 23:00 UTC on the 14th to 23:00 UTC on the 15th.
  const Instant start = berlin.startOfDay(*LocalDate::from(2026, 12, 15));
  // The day is half open: `start` itself belongs to it, `start + 86400` is already the next day,
  // and half a second before `start` is the day before.
  const std::vector<Receipt> receipts{
      receipt("next day", start + 86400),  receipt("last second", start + 86399.5),
      receipt("no prompt", start + 3600, std::nullopt), receipt("first second", start),
      receipt("day before", start - 0.5)};
  const DaySelection day = selectDay(receipts, berlin, *LocalDate::from(2026, 12, 15));
  ASSERT_EQ(day.prompts.size(), 2u);
  EXPECT_EQ(day.prompts[0]->id, "last second");
  EXPECT_EQ(day.prompts[1]->id, "first second");
  ASSERT_EQ(day.unattributed.size(), 1u);
  EXPECT_EQ(day.unattributed[0]->id, "no prompt");
  EXPECT_TRUE(selectDay({}, berlin, *LocalDate::from(2026, 12, 15)).prompts.empty());
}

}  // namespace
}  // namespace tq::ui
