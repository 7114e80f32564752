// The plans section and the account section in the real QML, read through
// the item tree; the account section against the loopback HTTPS service
// of the account tests, with a browser that follows the sign-in page.
#include <gtest/gtest.h>

#include <future>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTest>

#include "core/plans/usage_reading.h"
#include "core/support/instant.h"
#include "tests/app/test_service.h"
#include "tests/ui/view/view_actions.h"
#include "tests/ui/view/view_fixture.h"

namespace tq {
namespace {

using testing_service::TestService;
using testing_view::findItem;
using testing_view::findItems;
using testing_view::settle;
using testing_view::ViewHome;

using testing_view::textOf;
using testing_view::click;

bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 20000); }

// What one plan row shows: its texts, "" for a hidden one.
struct PlanTexts {
  QString title, status, usage, credit, monthly;
};
PlanTexts planTexts(QQuickItem* row) {
  auto shown = [&](const char* name) {
    QQuickItem* item = findItem(row, name);
    return item && item->isVisible() ? textOf(item) : QString();
  };
  return {shown("planTitle"), shown("planStatus"), shown("planUsage"), shown("planCreditBalance"),
          shown("planMonthlyCost")};
}

TEST(PlansSection, CheckingFirstThenEachProvidersStatus) {
  // The plan check waits until the test lets it end; the reads run on their
  // own threads and may outlive the test's locals.
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = gate->get_future().share();
  ViewHome home({.readPlan = [released](Provider provider) {
    released.wait();
    if (provider == Provider::claude) return plans::Status{"Signed out"};
    plans::CodexUsage usage;
    // The first window has reset already and the third has no length: only
    // the second has a label.
    usage.windows = {{30, 300, 1'700'000'000}, {45, 300, std::nullopt}, {10, std::nullopt, std::nullopt}};
    usage.creditBalance = Decimal::parse("1234.5678");
    return plans::Status{"ChatGPT Plus", "plus", usage};
  }});
  struct Release {
    std::shared_ptr<std::promise<void>> gate;
    ~Release() { gate->set_value(); }
  } release{gate};
  auto view = home.makeView();
  std::vector<QQuickItem*> rows = findItems(view.root(), "planRow");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(planTexts(rows[0]).title, "Codex");
  EXPECT_EQ(planTexts(rows[0]).status, QString::fromUtf8("Checking…"));
  EXPECT_EQ(planTexts(rows[1]).title, "Claude Code");
  EXPECT_EQ(planTexts(rows[1]).status, QString::fromUtf8("Checking…"));
  EXPECT_FALSE(findItem(view.root(), "refreshPlansButton")->isEnabled());

  release.gate->set_value();
  release.gate = std::make_shared<std::promise<void>>();
  ASSERT_TRUE(waitFor([&] { return !home.meter().checkingPlans(); }));
  settle(*view.window);
  EXPECT_TRUE(findItem(view.root(), "refreshPlansButton")->isEnabled());
  rows = findItems(view.root(), "planRow");
  const PlanTexts codex = planTexts(rows[0]);
  EXPECT_EQ(codex.title, "ChatGPT Plus");
  EXPECT_EQ(codex.status, "");
  EXPECT_EQ(codex.usage, "5h 55% left");
  EXPECT_EQ(codex.credit, "Credit balance 1,234.568");
  EXPECT_EQ(codex.monthly, "");
  const PlanTexts claude = planTexts(rows[1]);
  EXPECT_EQ(claude.title, "Claude Code");
  EXPECT_EQ(claude.status, "Signed out");
  EXPECT_EQ(claude.usage, "");

  // A recorded cost shows beside the recognised plan only, at once.
  home.meter().billing().setMonthly({{"codex:plus", {*Decimal::parse("20"), "USD"}},
                                     {"claude:max", {*Decimal::parse("100"), "USD"}}});
  settle(*view.window);
  rows = findItems(view.root(), "planRow");
  EXPECT_EQ(planTexts(rows[0]).monthly, QString::fromUtf8("$20 / mo · Recorded"));
  EXPECT_EQ(planTexts(rows[1]).monthly, "");
  EXPECT_TRUE(findItem(view.root(), "unverifiedNote")->isVisible());
  EXPECT_EQ(textOf(findItem(view.root(), "unverifiedNote")), QString::fromUtf8("— means the actual charge is unverified."));
}

// Claude Code's tool tells no usage: the windows its status line last read
// show like Codex's, with the reading's age once it is old.
TEST(PlansSection, ClaudeCodesWindowsFromItsStatusLinesReading) {
  ViewHome home({.readPlan = [](Provider provider) {
    return provider == Provider::claude ? plans::Status{"Claude Max", "max"} : plans::Status{"Signed out"};
  }});
  const double now = unixFromInstant(*parseIso8601(testing_view::kNow));
  const std::filesystem::path reading = plans::usageReadingPath(home.usageReadings(), Provider::claude);
  const std::vector<plans::CodexUsage::Window> windows = {{60, 300, 4102444800}, {15, 10080, 4102444800}};
  ASSERT_TRUE(plans::writeUsageReading(reading, {now - 60, windows}).ok());
  auto view = home.makeView();
  ASSERT_TRUE(waitFor([&] { return !home.meter().plans().empty(); }));
  settle(*view.window);
  EXPECT_EQ(planTexts(findItems(view.root(), "planRow")[1]).usage, QString::fromUtf8("5h 40% left · 7d 85% left"));

  ASSERT_TRUE(plans::writeUsageReading(reading, {now - 7200, windows}).ok());
  home.meter().checkPlans();
  ASSERT_TRUE(waitFor([&] { return !home.meter().checkingPlans(); }));
  settle(*view.window);
  EXPECT_EQ(planTexts(findItems(view.root(), "planRow")[1]).usage,
            QString::fromUtf8("5h 40% left · 7d 85% left · as of 2 h ago"));
}

TEST(PlansSection, UsageLinksOpenTheConfiguredHosts) {
  ViewHome home;
  home.settings().setValue(ui::UsagePages::kClaudeHostKey, QStringLiteral("claude.example.org"));
  auto view = home.makeView();
  click(view, findItem(view.root(), "codexUsageLink"));
  click(view, findItem(view.root(), "claudeUsageLink"));
  EXPECT_EQ(*view.opened, (std::vector<QUrl>{QUrl("https://chatgpt.com/codex/settings/usage"),
                                            QUrl("https://claude.example.org/settings/usage")}));
  EXPECT_FALSE(findItem(view.root(), "usageLinkProblem")->isVisible());
  ASSERT_TRUE(home.waitForReport());
}

TEST(PlansSection, ALinkNoBrowserCouldOpenSaysSoUnderTheLinks) {
  ViewHome home;
  ASSERT_TRUE(home.waitForReport());
  auto view = home.makeView();
  *view.linksFail = true;
  click(view, findItem(view.root(), "codexUsageLink"));
  QQuickItem* problem = findItem(view.root(), "usageLinkProblem");
  ASSERT_TRUE(problem->isVisible());
  EXPECT_EQ(textOf(problem), QString::fromUtf8("Couldn’t open the page in a browser."));
  // Under the links, not somewhere else in the card.
  QQuickItem* link = findItem(view.root(), "codexUsageLink");
  EXPECT_GT(problem->mapToScene(QPointF()).y(), link->mapToScene(QPointF()).y());
  // The next link that opens takes it down.
  *view.linksFail = false;
  click(view, findItem(view.root(), "claudeUsageLink"));
  EXPECT_FALSE(problem->isVisible());
}

// Plays the user's browser on the test service's sign-in page: follows the
// authorization URL and hands the callback it redirects to back to the
// running connection, unless told to leave the page open.
class Browser {
 public:
  bool finishes = true;
  AccountConnection* account = nullptr;

  std::function<bool(const QUrl&)> opener() {
    return [this](const QUrl& url) {
      if (!finishes) return true;
      TestService::followSignIn(network_, url, [this](const QString& callback) { account->handleCallback(callback); });
      return true;
    };
  }

 private:
  QNetworkAccessManager network_;
};

class AccountSectionTest : public ::testing::Test {
 protected:
  std::unique_ptr<ViewHome> makeHome(const QString& name) {
    AccountOptions options;
    options.settings = service.settings(name);
    options.extraCertificateAuthorities = TestService::authority();
    options.openBrowser = browser.opener();
    return std::make_unique<ViewHome>(testing_view::ViewHomeOptions{.account = std::move(options)});
  }

  TestService service;
  Browser browser;
};

// The account control for `action`, when the section shows one.
QQuickItem* control(QQuickItem* root, const char* action) {
  const auto shown = findItems(root, QString::fromLatin1(action) + "Control");
  return shown.empty() ? nullptr : shown.back();
}

TEST_F(AccountSectionTest, ConnectShowsTheStatusAndDisconnectSignsOut) {
  service.totalPrompts = 1234;
  auto home = makeHome("view-connect");
  AccountConnection& account = home->meter().account();
  browser.account = &account;
  ASSERT_TRUE(waitFor([&] { return !account.loadingToken(); }));
  auto view = home->makeView();
  QQuickItem* root = view.root();

  // Not connected: the section shows without the toggle.
  QQuickItem* section = findItem(root, "accountSection");
  ASSERT_TRUE(section->isVisible());
  EXPECT_FALSE(findItem(root, "accountStatusLine")->isVisible());
  EXPECT_EQ(textOf(control(root, "connect")), "Connect account");
  click(view, control(root, "createAccount"));
  EXPECT_EQ(*view.opened, std::vector<QUrl>{QUrl(service.origin() + "/account/")});

  click(view, control(root, "connect"));
  ASSERT_TRUE(waitFor([&] { return account.connected() && !account.busy() && account.status(); }));
  settle(*view.window);
  // Set up and counting: the section waits for the toggle.
  EXPECT_FALSE(section->isVisible());
  click(view, findItem(root, "accountButton"));
  ASSERT_TRUE(section->isVisible());
  EXPECT_EQ(textOf(findItem(root, "accountStatusLine")), "1234 prompts counted");
  EXPECT_EQ(textOf(control(root, "manageAccount")), "Manage account");
  EXPECT_FALSE(findItem(root, "accountMessage")->isVisible());
  click(view, control(root, "manageAccount"));
  EXPECT_EQ(view.opened->back(), QUrl(service.origin() + "/account/"));
  EXPECT_FALSE(findItem(root, "accountLinkProblem")->isVisible());
  *view.linksFail = true;
  click(view, control(root, "manageAccount"));
  EXPECT_EQ(textOf(findItem(root, "accountLinkProblem")), QString::fromUtf8("Couldn’t open the page in a browser."));
  EXPECT_TRUE(findItem(root, "accountLinkProblem")->isVisible());
  *view.linksFail = false;

  click(view, control(root, "disconnect"));
  ASSERT_TRUE(waitFor([&] { return !account.connected() && !account.busy(); }));
  settle(*view.window);
  EXPECT_EQ(service.requestsTo("/identity/oauth2/revoke").size(), 1u);
  EXPECT_FALSE(findItem(root, "accountStatusLine")->isVisible());
  EXPECT_TRUE(control(root, "connect")->isEnabled());

  // An account that has not finished its setup keeps the section open.
  service.onboarded = false;
  click(view, findItem(root, "accountButton"));  // hide
  click(view, control(root, "connect"));
  ASSERT_TRUE(waitFor([&] { return account.connected() && !account.busy() && account.status(); }));
  settle(*view.window);
  EXPECT_TRUE(section->isVisible());
  EXPECT_EQ(textOf(findItem(root, "accountStatusLine")),
            "Finish setup in your web account to sync usage.");
  click(view, control(root, "disconnect"));
  ASSERT_TRUE(waitFor([&] { return !account.connected() && !account.busy(); }));
}

TEST_F(AccountSectionTest, ConnectIsDisabledWhileTheBrowserIsOpenAndCancelEndsTheSignIn) {
  browser.finishes = false;
  auto home = makeHome("view-cancel");
  AccountConnection& account = home->meter().account();
  ASSERT_TRUE(waitFor([&] { return !account.loadingToken(); }));
  auto view = home->makeView();
  QQuickItem* root = view.root();

  QQuickItem* connect = control(root, "connect");
  click(view, connect);
  EXPECT_TRUE(account.busy());
  EXPECT_FALSE(control(root, "connect")->isEnabled());
  ASSERT_TRUE(waitFor([&] { return account.waitingForBrowser(); }));
  settle(*view.window);
  EXPECT_FALSE(control(root, "connect")->isEnabled());
  EXPECT_EQ(textOf(findItem(root, "accountWaiting")), "Sign in on the browser page that just opened.");
  EXPECT_FALSE(control(root, "createAccount"));

  click(view, control(root, "cancelSignIn"));
  EXPECT_FALSE(account.busy());
  EXPECT_FALSE(account.connected());
  EXPECT_TRUE(control(root, "connect")->isEnabled());
  EXPECT_FALSE(findItem(root, "accountWaiting")->isVisible());
  EXPECT_FALSE(findItem(root, "accountMessage")->isVisible());
  EXPECT_TRUE(service.requestsTo("/identity/oauth2/token").empty());
}

}  // namespace
}  // namespace tq
