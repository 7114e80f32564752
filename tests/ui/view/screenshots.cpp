// Draws the views on the fixture logs into PNG files for people to look at:
// `make screenshots` writes them to build/screenshots/.
#include <array>
#include <cstdio>
#include <filesystem>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QSslConfiguration>
#include <QtCore/qtestsupport_core.h>

#include "tests/app/test_service.h"
#include "tests/ui/view/view_fixture.h"
#include "ui/shell/tray_icon_image.h"

namespace {

using tq::testing_view::ViewHome;
using tq::testing_view::ViewHomeOptions;

bool save(ViewHome::View& view, const std::filesystem::path& folder, const std::string& name) {
  tq::testing_view::settle(*view.window);
  const QImage image = view.window->grabWindow();
  const std::string path = (folder / (name + ".png")).string();
  if (!image.save(QString::fromStdString(path))) {
    std::fprintf(stderr, "screenshots: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("%s\n", path.c_str());
  return true;
}

bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 20000); }

// Presses an item the way a click would, for items that are buttons.
void press(QQuickItem* root, const char* name) {
  if (QQuickItem* item = tq::testing_view::findItem(root, name)) QMetaObject::invokeMethod(item, "clicked");
}

void setText(QQuickItem* root, const char* name, const QString& text) {
  if (QQuickItem* item = tq::testing_view::findItem(root, name)) QQmlProperty(item, "text").write(text);
}

// The account section in its states, against the account tests' HTTPS
// service; the browser hands the sign-in back unless `finishes` is false.
// The connected state needs a keyring (make screenshots runs in a session
// with one); without one the section shows the sign-in's keyring message.
bool drawAccount(const std::filesystem::path& folder, const std::string& suffix, bool dark) {
  using tq::testing_service::TestService;
  TestService service;
  service.totalPrompts = 1234;
  QNetworkAccessManager network;
  bool finishes = false;
  tq::AccountConnection* account = nullptr;
  tq::AccountOptions options;
  options.settings = service.settings(QStringLiteral("screenshots"));
  options.extraCertificateAuthorities = TestService::authority();
  options.openBrowser = [&](const QUrl& url) {
    if (!finishes) return true;
    TestService::followSignIn(network, url, [&account](const QString& callback) { account->handleCallback(callback); });
    return true;
  };
  ViewHome home({.dark = dark, .account = std::move(options)});
  account = &home.meter().account();
  if (!home.waitForReport() || !waitFor([&] { return !account->loadingToken() && !home.meter().checkingPlans(); })) {
    return false;
  }
  if (account->connected()) {
    account->disconnectAccount();
    waitFor([&] { return !account->busy(); });
  }
  auto view = home.makeView();
  bool ok = save(view, folder, "account-disconnected" + suffix);

  // A service that does not answer: the connection's message under the card.
  service.replyTo(QStringLiteral("/account/config.json"), tq::testing_service::Reply::failure(503));
  account->connectAccount();
  waitFor([&] { return !account->busy(); });
  ok &= save(view, folder, "account-message" + suffix);
  service.overrides.clear();

  account->connectAccount();
  waitFor([&] { return account->waitingForBrowser(); });
  ok &= save(view, folder, "account-waiting" + suffix);
  account->cancelSignIn();

  finishes = true;
  account->connectAccount();
  waitFor([&] { return !account->busy(); });
  view.model->setShowAccount(true);
  ok &= save(view, folder, "account-connected" + suffix);
  if (account->connected()) {
    account->disconnectAccount();
    waitFor([&] { return !account->busy(); });
  }
  return ok;
}

// The tray icon on a panel strip of one colour: a row per count, each size at
// 1:1 and four times enlarged. The lower half draws the bolt meant for the
// other panel colour, as when the panel's colour was guessed wrong.
bool drawTrayIcons(const std::filesystem::path& folder, bool darkPanel) {
  const QColor panel = darkPanel ? QColor(0x24, 0x24, 0x24) : QColor(0xf0, 0xf0, 0xf0);
  const QColor ink = darkPanel ? QColor(0xd0, 0xd0, 0xd0) : QColor(0x30, 0x30, 0x30);
  const std::array<int, 4> sizes{16, 22, 24, 32};
  const std::array<const char*, 4> counts{"0", "5", "31", "1,234"};
  const int rowHeight = 32 * 4 + 16;
  const int labelWidth = 150;
  int width = labelWidth;
  for (int size : sizes) width += size + 8 + size * 4 + 24;
  QImage image(width, rowHeight * int(counts.size()) * 2 + 40, QImage::Format_ARGB32);
  image.fill(panel);
  QPainter painter(&image);
  painter.setPen(ink);
  int y = 8;
  for (bool matched : {true, false}) {
    painter.drawText(8, y + 14, matched ? "bolt for this panel" : "bolt for the other panel");
    y += 20;
    for (const char* count : counts) {
      painter.setPen(ink);
      painter.drawText(8, y + rowHeight / 2, QStringLiteral("count %1").arg(QLatin1String(count)));
      int x = labelWidth;
      for (int size : sizes) {
        const QImage icon = tq::ui::TrayIconImage::render(size, matched == darkPanel, QLatin1String(count));
        painter.drawImage(x, y + (rowHeight - size) / 2, icon);
        x += size + 8;
        painter.drawImage(QRect(x, y + (rowHeight - size * 4) / 2, size * 4, size * 4), icon);
        x += size * 4 + 24;
      }
      y += rowHeight;
    }
  }
  painter.end();
  const std::string path = (folder / (darkPanel ? "tray-icon-dark-panel.png" : "tray-icon-light-panel.png")).string();
  if (!image.save(QString::fromStdString(path))) {
    std::fprintf(stderr, "screenshots: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("%s\n", path.c_str());
  return true;
}

bool drawAll(const std::filesystem::path& folder, bool dark) {
  const std::string suffix = dark ? "-dark" : "-light";
  bool ok = true;
  {
    ViewHome home({.dark = dark});
    if (!home.waitForReport()) return false;
    auto view = home.makeView();
    ok &= save(view, folder, "drop-down-day" + suffix);

    // The credit-estimate popover, and the focus ring on a row reached from
    // the keyboard.
    view.model->setShowCreditEstimateInfo(true);
    ok &= save(view, folder, "drop-down-credit-popover" + suffix);
    view.model->setShowCreditEstimateInfo(false);
    if (QQuickItem* face = tq::testing_view::findItem(view.root(), "rowDisclosure")) {
      face->forceActiveFocus(Qt::TabFocusReason);
      ok &= save(view, folder, "drop-down-focused-row" + suffix);
    }
    if (QQuickItem* link = tq::testing_view::findItem(view.root(), "codexUsageLink")) {
      link->forceActiveFocus(Qt::TabFocusReason);
      ok &= save(view, folder, "drop-down-focused-link" + suffix);
    }
    // The day by project: closed with the keyboard's ring on its face, then open.
    if (QQuickItem* face = tq::testing_view::findItem(view.root(), "byProjectDisclosure")) {
      face->forceActiveFocus(Qt::TabFocusReason);
      ok &= save(view, folder, "drop-down-focused-by-project" + suffix);
      view.root()->forceActiveFocus();
      view.model->setShowByProject(true);
      ok &= save(view, folder, "drop-down-by-project" + suffix);
      view.model->setShowByProject(false);
    }
    view.root()->forceActiveFocus();  // the pictures that follow show no focus

    auto* prompts = view.model->prompts();
    const QString id = QString::fromStdString(std::string(prompts->receiptAt(0)->id));
    view.model->toggleRow(id);
    view.model->toggleTechnicalDetails(id);
    ok &= save(view, folder, "drop-down-open-row" + suffix);

    view.model->previousDay();
    view.model->previousDay();
    ok &= save(view, folder, "drop-down-empty" + suffix);

    auto panel = home.makeView(/*panel=*/true);
    ok &= save(panel, folder, "panel" + suffix);
    panel.window->resize(400, 620);
    panel.model->setShowCreditEstimateInfo(true);
    ok &= save(panel, folder, "panel-narrow-credit-popover" + suffix);
  }
  {
    // What the user pays: a recorded monthly cost, the form that edits it,
    // and a prompt's billing menu and amount form.
    ViewHome home({.dark = dark});
    if (!home.waitForReport() || !waitFor([&] { return !home.meter().checkingPlans(); })) return false;
    home.meter().billing().setMonthly({{"codex:plus", {*tq::Decimal::parse("20"), "USD"}}});
    auto view = home.makeView();
    ok &= save(view, folder, "plans-recorded" + suffix);
    // This build names no account service; the card says so when opened.
    view.model->setShowAccount(true);
    ok &= save(view, folder, "account-unavailable" + suffix);
    view.model->setShowAccount(false);
    view.model->openMonthlyForm(QStringLiteral("codex"));
    ok &= save(view, folder, "plans-monthly-form" + suffix);
    view.model->cancelMonthlyForm();

    const QString id = QString::fromStdString(std::string(view.model->prompts()->receiptAt(1)->id));
    home.meter().billing().setPrompt(tq::PromptOutcome::included(), id.toStdString());
    view.model->toggleRow(id);
    tq::testing_view::settle(*view.window);
    // The open row at the top of the list, its details in sight.
    QMetaObject::invokeMethod(tq::testing_view::findItem(view.root(), "promptList"), "positionViewAtIndex",
                              Q_ARG(int, 1), Q_ARG(int, 1 /* ListView.Beginning */));
    tq::testing_view::settle(*view.window);
    press(view.root(), "billingMenuButton");
    ok &= save(view, folder, "billing-menu" + suffix);
    press(view.root(), "billingMenuButton");  // closes it
    view.model->openChargeForm(id);
    tq::testing_view::settle(*view.window);
    setText(view.root(), "amountField", QStringLiteral("0.42"));
    ok &= save(view, folder, "billing-amount-form" + suffix);
  }
  ok &= drawAccount(folder, suffix, dark);
  {
    ViewHome broken({.dark = dark, .failingStore = true});
    if (!broken.waitForReport()) return false;
    auto view = broken.makeView();
    ok &= save(view, folder, "drop-down-error" + suffix);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  return drawTrayIcons(folder, false) && drawTrayIcons(folder, true) && drawAll(folder, false) && drawAll(folder, true)
             ? 0
             : 1;
}
