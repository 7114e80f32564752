// The billing editors in the real QML, read and driven through the item
// tree: the record menu of a prompt, the amount form it opens, and the
// monthly cost of a recognised plan.
#include <gtest/gtest.h>

#include <QQmlProperty>
#include <QTest>

#include "tests/ui/view/view_actions.h"
#include "tests/ui/view/view_fixture.h"

namespace tq {
namespace {

using testing_view::findItem;
using testing_view::findItems;
using testing_view::settle;
using testing_view::ViewHome;

using testing_view::textOf;
using testing_view::click;

// Takes the value with a decimal point whatever locale the view uses. The parse result is
// dereferenced unchecked.
BillingAmount amount(const char* value, const char* currency) { return {*Decimal::parse(value), currency}; }

// The newest prompt of the fixture's day, opened.
struct OpenRow {
  std::string id;
  // Stays null when no row shows its details, so the tests assert it before use.
  QQuickItem* row = nullptr;
};
// Opens the row through the model, then finds its item by looking for visible details, since the
// items are not matched by id here. It needs at least one receipt, which is why the tests wait for
// the report first. It also expects all rows closed: toggling an open one would close it.
OpenRow openFirstRow(ViewHome::View& view) {
  OpenRow open;
  open.id = view.model->prompts()->receiptAt(0)->id;
  view.model->toggleRow(QString::fromStdString(open.id));
  settle(*view.window);
  for (QQuickItem* row : findItems(view.root(), "promptRow")) {
    if (findItem(row, "rowDetails")->isVisible()) open.row = row;
  }
  return open;
}

// Root for finding the menu's entries, which are looked up from the window's content item and not
// under the row. The amount form, in contrast, is found inside the row.
QQuickItem* overlay(ViewHome::View& view) { return view.window->contentItem(); }

// Follows one record from the menu into the billing store and back to the badge. The row and its
// menu button are looked up once and used throughout, so recording and clearing must update the
// existing row, not rebuild it.
TEST(BillingEditor, MenuRecordsAndClearsAndTheBadgeFollowsAtOnce) {
  ViewHome home;
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView();
  auto [id, row] = openFirstRow(view);
  ASSERT_TRUE(row);
  QQuickItem* menuButton = findItem(row, "billingMenuButton");
  EXPECT_EQ(textOf(menuButton), "Record from provider bill");
  EXPECT_EQ(textOf(findItem(row, "badgeText")), QString::fromUtf8("—"));

  click(view, menuButton);
  EXPECT_EQ(textOf(findItem(overlay(view), "confirmIncludedItem")), "Confirm covered by plan");
  EXPECT_EQ(textOf(findItem(overlay(view), "enterChargeItem")), QString::fromUtf8("Enter confirmed extra charge…"));
  // With nothing recorded there is nothing to clear.
  EXPECT_FALSE(findItem(overlay(view), "clearRecordItem")->isVisible());
  click(view, findItem(overlay(view), "confirmIncludedItem"));

  EXPECT_EQ(home.meter().billing().prompts().at(id), PromptOutcome::included());
  EXPECT_EQ(textOf(findItem(row, "badgeText")), "Included");
  EXPECT_EQ(textOf(menuButton), "Edit billing record");

  click(view, menuButton);
  QQuickItem* clear = findItem(overlay(view), "clearRecordItem");
  EXPECT_EQ(textOf(clear), "Clear record");
  click(view, clear);
  // Clearing removes the entry itself, so the map is empty again and does not hold a blank
  // outcome.
  EXPECT_TRUE(home.meter().billing().prompts().empty());
  EXPECT_EQ(textOf(findItem(row, "badgeText")), QString::fromUtf8("—"));
  EXPECT_EQ(textOf(menuButton), "Record from provider bill");
}

TEST(BillingEditor, AmountFormStartsFromTheRecordInTheViewsLocale) {
  struct Case {
    const char* locale;
    std::optional<PromptOutcome> recorded;
    const char* amount;
    const char* currency;
    const char* badge;
  };
  const Case cases[] = {
      {"en_US", PromptOutcome::extra(amount("12.5", "EUR")), "12.5", "EUR", "€12.5"},
      {"de_DE", PromptOutcome::extra(amount("12.5", "EUR")), "12,5", "EUR", "12,5\u00A0€"},
      {"en_US", std::nullopt, "", "USD", "—"},
      {"de_DE", PromptOutcome::included(), "", "EUR", "Included"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.amount);
    // Each case gets its own home, so a record made in one cannot fill the form of the next.
    ViewHome home;
    ASSERT_TRUE(home.waitForReport());
    auto view = home.makeView(false, 0, c.locale);
    const std::string id(view.model->prompts()->receiptAt(0)->id);
    if (c.recorded) home.meter().billing().setPrompt(c.recorded, id);
    QQuickItem* row = openFirstRow(view).row;
    ASSERT_TRUE(row);
    EXPECT_EQ(textOf(findItem(row, "badgeText")), QString::fromUtf8(c.badge));
    click(view, findItem(row, "billingMenuButton"));
    click(view, findItem(overlay(view), "enterChargeItem"));

    // The form may appear a little after the click, so wait for its field before reading it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !findItems(row, "amountField").empty(); }, 5000));
    EXPECT_FALSE(findItem(row, "billingMenuButton")->isVisible());
    QQuickItem* amountField = findItem(row, "amountField");
    EXPECT_EQ(textOf(amountField), c.amount);
    EXPECT_EQ(amountField->property("placeholderText").toString(), "Confirmed charge");
    EXPECT_EQ(textOf(findItem(row, "currencyField")), c.currency);
    // Hidden even when a charge is recorded: a prompt's record is cleared from the menu.
    EXPECT_FALSE(findItem(row, "clearAmountButton")->isVisible());
  }
}

// The save button guards what can be stored: it is enabled only while amount and currency are both
// acceptable in the view's locale.
TEST(BillingEditor, SaveTakesOnlyWhatBillingAmountTakesAndCancelSavesNothing) {
  ViewHome home;
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView(false, 0, "de_DE");
  auto [id, row] = openFirstRow(view);
  ASSERT_TRUE(row);
  auto openForm = [&] {
    click(view, findItem(row, "billingMenuButton"));
    click(view, findItem(overlay(view), "enterChargeItem"));
  };
  openForm();
  // These items belong to the open form, so they are looked up after opening it and again after it
  // has been closed and reopened.
  QQuickItem* amountField = findItem(row, "amountField");
  QQuickItem* currencyField = findItem(row, "currencyField");
  QQuickItem* save = findItem(row, "saveAmountButton");

  struct Case {
    const char* amount;
    const char* currency;
    bool saves;
  };
  // Grouping separators are refused along with the wrong decimal sign. A currency needs more than
  // three letters to pass, as XYZ shows, but spaces around it and lower case are accepted.
  const Case cases[] = {
      {"0", "EUR", false},           // a charge of nothing is no charge
      {"0,000", "EUR", false},
      {"12.5", "EUR", false},        // not the locale's separator
      {"1.234,5", "EUR", false},
      {"12,5", "EU", false},
      {"12,5", "XYZ", false},
      {"1234567890123", "EUR", false},
      {"12,5", " usd ", true},
      {"0,01", "EUR", true},
  };
  for (const Case& c : cases) {
    QQmlProperty(amountField, "text").write(QString::fromUtf8(c.amount));
    QQmlProperty(currencyField, "text").write(QString::fromUtf8(c.currency));
    EXPECT_EQ(save->isEnabled(), c.saves) << c.amount << " " << c.currency;
  }
  // Nothing is saved while typing.
  EXPECT_TRUE(home.meter().billing().prompts().empty());

  // 99 with the EUR left from the last case could be saved, so the empty store afterwards is due
  // to the cancel.
  QQmlProperty(amountField, "text").write(QStringLiteral("99"));
  click(view, findItem(row, "cancelAmountButton"));
  EXPECT_TRUE(home.meter().billing().prompts().empty());
  EXPECT_TRUE(findItem(row, "billingMenuButton")->isVisible());
  EXPECT_TRUE(findItems(row, "amountEditor").empty());

  openForm();
  amountField = findItem(row, "amountField");
  EXPECT_EQ(textOf(amountField), "");  // the typed 99 went with the cancelled form
  QQmlProperty(amountField, "text").write(QStringLiteral("12,75"));
  QQmlProperty(findItem(row, "currencyField"), "text").write(QStringLiteral("eur"));
  click(view, findItem(row, "saveAmountButton"));
  // The store holds the parsed value and the upper-case code, not the typed "12,75" and "eur".
  EXPECT_EQ(home.meter().billing().prompts().at(id), PromptOutcome::extra(amount("12.75", "EUR")));
  EXPECT_TRUE(findItems(row, "amountEditor").empty());
  EXPECT_EQ(textOf(findItem(row, "badgeText")), QString::fromUtf8("12,75\u00A0€"));
  EXPECT_EQ(textOf(findItem(row, "billingMenuButton")), "Edit billing record");

  // Closing the row closes a form left open.
  openForm();
  // Close and reopen the same row. The menu button and the form exclude each other, so a visible
  // button means the form is gone.
  view.model->toggleRow(QString::fromStdString(id));
  view.model->toggleRow(QString::fromStdString(id));
  settle(*view.window);
  EXPECT_TRUE(findItem(row, "billingMenuButton")->isVisible());
}

TEST(BillingEditor, MonthlyCostOfARecognisedPlan) {
  ViewHome home;
  ASSERT_TRUE(home.waitForReport());
  // The report alone is not enough here: the plans have to be there too before the view is read.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !home.meter().plans().empty(); }, 20000));
  auto view = home.makeView();
  std::vector<QQuickItem*> plans = findItems(view.root(), "planRow");
  ASSERT_EQ(plans.size(), 2u);
  QQuickItem* codex = plans[0];
  // Only the recognised plan can have a cost.
  EXPECT_FALSE(findItem(plans[1], "monthlyCostButton")->isVisible());
  QQuickItem* action = findItem(codex, "monthlyCostButton");
  EXPECT_EQ(textOf(action), "Record monthly cost");
  EXPECT_FALSE(findItem(codex, "planMonthlyCost")->isVisible());

  click(view, action);
  // Plan rows are looked up again after each click that opens, saves or clears, because the
  // earlier item may have been replaced.
  codex = findItems(view.root(), "planRow")[0];
  QQuickItem* amountField = findItem(codex, "amountField");
  ASSERT_TRUE(amountField);
  EXPECT_EQ(amountField->property("placeholderText").toString(), "Monthly amount");
  EXPECT_EQ(textOf(amountField), "");
  EXPECT_EQ(textOf(findItem(codex, "currencyField")), "USD");
  EXPECT_FALSE(findItem(codex, "clearAmountButton")->isVisible());
  QQmlProperty(amountField, "text").write(QStringLiteral("0"));
  EXPECT_TRUE(findItem(codex, "saveAmountButton")->isEnabled());  // a plan may cost nothing
  // This view uses a decimal point, so the comma makes the amount unacceptable.
  QQmlProperty(amountField, "text").write(QStringLiteral("20,5"));
  EXPECT_FALSE(findItem(codex, "saveAmountButton")->isEnabled());
  QQmlProperty(amountField, "text").write(QStringLiteral("20.5"));
  // A refresh and a plan check that change nothing leave the form as typed.
  ASSERT_TRUE(home.refreshAndWait());
  home.meter().checkPlans();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !home.meter().checkingPlans(); }, 20000));
  settle(*view.window);
  // Must be the same item as before: a rebuilt row would lose the text typed so far.
  ASSERT_EQ(findItems(view.root(), "planRow")[0], codex);
  EXPECT_EQ(textOf(findItem(codex, "amountField")), "20.5");
  click(view, findItem(codex, "saveAmountButton"));

  // The cost is filed under provider and plan together, here "codex:plus". The stored JSON writes
  // the value as a number, not as a string.
  EXPECT_EQ(home.meter().billing().monthly(), (MonthlyCosts{{"codex:plus", amount("20.5", "USD")}}));
  EXPECT_EQ(home.settings().value(BillingRecords::kMonthlyKey).toByteArray(),
            R"({"codex:plus":{"value":20.5,"currency":"USD"}})");
  codex = findItems(view.root(), "planRow")[0];
  EXPECT_EQ(textOf(findItem(codex, "planMonthlyCost")), QString::fromUtf8("$20.5 / mo · Recorded"));
  EXPECT_EQ(textOf(findItem(codex, "monthlyCostButton")), "Edit monthly cost");

  click(view, findItem(codex, "monthlyCostButton"));
  codex = findItems(view.root(), "planRow")[0];
  EXPECT_EQ(textOf(findItem(codex, "amountField")), "20.5");
  // The clear button was hidden when no cost was recorded; now that one exists, it is how the cost
  // is removed.
  click(view, findItem(codex, "clearAmountButton"));
  EXPECT_TRUE(home.meter().billing().monthly().empty());
  codex = findItems(view.root(), "planRow")[0];
  EXPECT_FALSE(findItem(codex, "planMonthlyCost")->isVisible());
  EXPECT_EQ(textOf(findItem(codex, "monthlyCostButton")), "Record monthly cost");
}

}  // namespace
}  // namespace tq
