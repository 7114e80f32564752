// A meter view on the fixture log tree, for tests, benchmarks and pictures:
// the real Meter and store on a scratch copy of tests/ui/data/logs dated at
// 2026-12-16 (UTC), a clock standing at 16:00 that day, billing records in a
// scratch settings file, and the real QML in an offscreen window.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>

#include "app/meter.h"
#include "ui/shell/app_updates.h"
#include "ui/shell/appearance.h"
#include "ui/view/meter_view_model.h"

namespace tq::testing_view {

namespace fs = std::filesystem;

// The day the fixture is dated at, and the tests' "now" on it.
inline constexpr const char* kToday = "2026-12-16";
inline constexpr const char* kNow = "2026-12-16T16:00:00Z";

// Copies the fixture log tree to `dest`, dating "@D0@" as `today` and "@D1@"
// as the day before.
void copyFixtureLogs(const fs::path& dest, const std::string& today = kToday);

struct ViewHomeOptions {
  bool dark = false;
  bool failingStore = false;  // every open fails: the error state
  bool holdFirstImport = false;  // the store opens only at waitForReport()
  std::function<void(const fs::path& logs)> editLogs = {};  // after the copy
  // The plan reader; none: ChatGPT Plus with two quota windows and a credit
  // balance for Codex, signed out for Claude Code. It may outlive the home.
  std::function<plans::Status(Provider)> readPlan = {};
  // The account connection's options; their settings default to the build's
  // (no account service) and their defaults to the home's settings.
  AccountOptions account = {};
};

// Everything one view needs, on a scratch folder that goes with it.
class ViewHome {
 public:
  explicit ViewHome(ViewHomeOptions options = {});
  ~ViewHome();

  fs::path logs() const { return root_ / "logs"; }
  // Where the Meter finds the plan usage readings.
  fs::path usageReadings() const { return root_ / "data"; }
  QSettings& settings() { return *settings_; }
  Meter& meter() { return *meter_; }
  ui::AppUpdates& updates() { return updates_; }
  ui::Appearance& appearance() { return appearance_; }

  // A view with its own state; `panel` gives the panel's (pin, no pop-out).
  // Links it opens are recorded in `opened`, not shown.
  struct View {
    std::unique_ptr<ui::MeterViewModel> model;
    std::unique_ptr<QQuickView> window;
    std::shared_ptr<std::vector<QUrl>> opened;
    std::shared_ptr<int> dismissed;  // times the drop-down was asked to hide
    std::shared_ptr<bool> linksFail;  // set: links find no browser
    QQuickItem* root() const { return window->rootObject(); }
  };
  View makeView(bool panel = false, int dayOffset = 0, const std::string& locale = "en_US");

  // Runs the event loop until the first import has ended (true) or a while
  // has passed (false).
  bool waitForReport();
  // One more refresh, waited for.
  bool refreshAndWait();

 private:
  void releaseImport();

  fs::path root_;
  std::shared_ptr<std::promise<void>> gate_;
  std::unique_ptr<QSettings> settings_;
  QQmlEngine engine_;
  ui::AppUpdates updates_;
  ui::Appearance appearance_;
  std::unique_ptr<Meter> meter_;
};

// Items under `root` (delegates included) whose objectName is `name`, in
// tree order; only visible ones unless `hidden`.
std::vector<QQuickItem*> findItems(QQuickItem* root, const QString& name, bool hidden = false);
QQuickItem* findItem(QQuickItem* root, const QString& name);
// The visible item under `root` whose text property is `text`.
QQuickItem* findText(QQuickItem* root, const QString& text);

// Lets the scene settle: polishes, layouts and one rendered frame.
void settle(QQuickView& window);

}  // namespace tq::testing_view

// Readable failures for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
