/*
 * Builds a working Meter on a scratch folder, puts QML windows on it and searches their item
 * trees. The ViewHome constructor writes the dated logs first, then gives the Meter its store
 * opener, clock, settings and plan reader. makeView can run more than once: the views share one
 * Meter, engine and settings file, but each has its own model and window. With the first import
 * held, the store opener blocks until releaseImport, called by waitForReport and the destructor,
 * opens the gate.
 */
#include "tests/ui/view/view_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <QCoreApplication>
#include <QtCore/qtestsupport_core.h>
#include <QtGui/qtestsupport_gui.h>

#include "core/logs/log_locations.h"
#include "core/receipts/receipt_store.h"
#include "core/support/calendar.h"
#include "core/support/instant.h"
#include "ui/shell/meter_window.h"

namespace tq::testing_view {

namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty: it would match everywhere and the loop would never end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

fs::path scratchFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tq-view-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

}  // namespace

void copyFixtureLogs(const fs::path& dest, const std::string& today) {
  const LocalDate day = *LocalDate::parse(today);
  const std::string yesterday = day.addingDays(-1).toString();
  const fs::path source = fs::path(TQ_UI_TEST_DATA_DIR) / "logs";
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file()) continue;
    const fs::path target = dest / fs::relative(entry.path(), source);
    fs::create_directories(target.parent_path());
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::ofstream(target, std::ios::binary)
        << replaceAll(replaceAll(text.str(), "@D0@", today), "@D1@", yesterday);
  }
}

ViewHome::ViewHome(ViewHomeOptions options) : root_(scratchFolder()) {
  copyFixtureLogs(logs());
  if (options.editLogs) options.editLogs(logs());
  appearance_.setForced(options.dark);
  ui::prepareEngine(engine_);
  settings_ = std::make_unique<QSettings>(QString::fromStdString((root_ / "settings.ini").string()),
                                          QSettings::IniFormat);

  MeterOptions meterOptions;
  meterOptions.refreshPause = std::chrono::hours(1);
  meterOptions.planPause = std::chrono::hours(1);
  const fs::path ledger = root_ / "data" / "receipts.json";
  const LogLocations locations{logs() / "codex", logs() / "claude"};
  if (options.failingStore) {
    meterOptions.openStore = [] {
      return Expected<std::unique_ptr<ReceiptStore>>(Error{ErrorCode::kWriteFailed, "no store", 0});
    };
  } else {
    std::shared_future<void> opened;
    if (options.holdFirstImport) {
      // Once the promise is set, later waits on the shared future return at once, so only openings
      // before the release are held. The failing store gets no gate, so holdFirstImport has no
      // effect with it.
      gate_ = std::make_shared<std::promise<void>>();
      opened = gate_->get_future().share();
    }
    // Price tables of the user's own from the home, never the tester's.
    const fs::path prices = root_ / "config" / "prices";
    meterOptions.openStore = [ledger, locations, opened, prices] {
      if (opened.valid()) opened.wait();
      return ReceiptStore::open(ledger, locations, prices);
    };
  }
  meterOptions.readPlan = options.readPlan ? options.readPlan : [](Provider provider) {
    if (provider == Provider::claude) return plans::Status{"Signed out", std::nullopt, std::nullopt};
    plans::CodexUsage usage;
    usage.windows = {{45, 300, std::nullopt}, {20, 10080, std::nullopt}};
    usage.creditBalance = Decimal::parse("1234.5");
    return plans::Status{"ChatGPT Plus", "plus", usage};
  };
  const Instant now = *parseIso8601(kNow);
  meterOptions.clock = [now] { return now; };
  meterOptions.calendar = Calendar::withZone("UTC");
  meterOptions.settings = settings_.get();
  meterOptions.usageReadings = usageReadings();
  meterOptions.account = std::move(options.account);
  meter_ = std::make_unique<Meter>(std::move(meterOptions));
}

ViewHome::~ViewHome() {
  // The gate opens first, or a store opening could stay blocked on it while the Meter is torn
  // down. The folder goes after the Meter, whose receipts are in it; with `ec`, a failed removal
  // does not throw out of the destructor.
  releaseImport();
  meter_.reset();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

ViewHome::View ViewHome::makeView(bool panel, int dayOffset, const std::string& locale) {
  ui::MeterViewOptions options;
  options.dayOffset = dayOffset;
  options.locale = locale;
  // Held by the callbacks too, which outlive this call. linksFail is read when a link is opened,
  // so a test can set it after the view is made.
  auto opened = std::make_shared<std::vector<QUrl>>();
  auto dismissed = std::make_shared<int>(0);
  auto linksFail = std::make_shared<bool>(false);
  options.openUrl = [opened, linksFail](const QUrl& url, std::function<void()> failed) {
    opened->push_back(url);
    if (*linksFail) failed();
  };
  options.usagePages = ui::UsagePages::load(settings_.get());
  if (panel) {
    options.setFloating = [](bool) {};
  } else {
    options.popOut = [](int) {};
    options.dismiss = [dismissed] { ++*dismissed; };
  }
  View view;
  view.opened = opened;
  view.dismissed = dismissed;
  view.linksFail = linksFail;
  // The window takes a bare pointer to the model, and both point into this home, so a View must be
  // destroyed before its ViewHome.
  view.model = std::make_unique<ui::MeterViewModel>(meter_.get(), std::move(options));
  view.window = ui::createMeterWindow({&engine_, meter_.get(), &updates_, &appearance_}, view.model.get(), !panel);
  if (panel) view.window->resize(ui::kPanelSize);
  view.window->show();
  settle(*view.window);
  return view;
}

void ViewHome::releaseImport() {
  // Emptying gate_ as it is read makes a second call do nothing; setting the same promise twice
  // would throw.
  if (gate_) std::exchange(gate_, nullptr)->set_value();
}

bool ViewHome::waitForReport() {
  releaseImport();
  // An error ends the wait as a report does, so true does not mean that the import succeeded.
  return QTest::qWaitFor([this] { return (meter_->hasReport() || !meter_->error().isNull()) && !meter_->refreshing(); },
                         20000);
}

bool ViewHome::refreshAndWait() {
  meter_->refresh();
  return QTest::qWaitFor([this] { return !meter_->refreshing(); }, 20000);
}

namespace {

void collect(QQuickItem* item, const QString& name, bool hidden, std::vector<QQuickItem*>& out) {
  // Cutting off the whole branch loses nothing: in Qt Quick the children of an invisible item are
  // not visible either.
  if (!hidden && !item->isVisible()) return;
  if (item->objectName() == name) out.push_back(item);
  for (QQuickItem* child : item->childItems()) collect(child, name, hidden, out);
}

QQuickItem* textIn(QQuickItem* item, const QString& text) {
  if (!item->isVisible()) return nullptr;
  // The outermost match wins. An item without a text property reads as an empty string, so a
  // search for empty text would stop at the first such item.
  if (item->property("text").toString() == text) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = textIn(child, text)) return found;
  }
  return nullptr;
}

}  // namespace

std::vector<QQuickItem*> findItems(QQuickItem* root, const QString& name, bool hidden) {
  std::vector<QQuickItem*> out;
  if (root) collect(root, name, hidden, out);
  return out;
}

QQuickItem* findItem(QQuickItem* root, const QString& name) {
  // Unlike findItems by default, this also finds hidden items.
  auto items = findItems(root, name, true);
  return items.empty() ? nullptr : items.front();
}

QQuickItem* findText(QQuickItem* root, const QString& text) { return root ? textIn(root, text) : nullptr; }

namespace {

int itemCount(QQuickItem* item) {
  int n = 1;
  for (QQuickItem* child : item->childItems()) n += itemCount(child);
  return n;
}

}  // namespace

void settle(QQuickView& window) {
  // Lists make the rows ahead of the fold asynchronously, between frames:
  // draw until the scene stops growing.
  (void)QTest::qWaitForWindowExposed(&window, 2000);
  int last = -1;
  int still = 0;
  // Stops once the count has repeated twice, or after 40 passes. Counts of 50, 80, 80, 80 give
  // `still` 0, 0, 1, 2 and end after the fourth pass. The short wait follows only a changed count,
  // giving asynchronous row creation time to go on.
  for (int pass = 0; pass < 40 && still < 2; ++pass) {
    QCoreApplication::processEvents();
    window.grabWindow();
    const int count = itemCount(window.contentItem());
    still = count == last ? still + 1 : 0;
    last = count;
    if (still == 0 && pass > 0) QTest::qWait(5);
  }
}

}  // namespace tq::testing_view
