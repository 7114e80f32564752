// Speed of the tray views, offscreen with the software renderer:
//
//   view_bench days
//       A report of 100,000 receipts (500 days of 200 prompts, generated
//       Claude Code logs), the drop-down on it: time of one day change, from
//       the click to the frame drawn (selection, delegates, one frame).
//       Target: median under 16 ms.
//   view_bench startup LEDGER CODEX_HOME CLAUDE_CONFIG_DIR
//       A ledger that already holds the logs: time from creating the Meter and
//       the QML engine to the first drawn frame of the drop-down that shows
//       the imported day. Target: under 1 s.
//   view_bench follow LEDGER CODEX_HOME CLAUDE_CONFIG_DIR SESSION DAY
//       The tray's loop (a watching store, a refresh every 5 s) with the
//       drop-down on DAY: a prompt appended to the Claude Code log SESSION
//       at moments spread over the loop, and the time until the view shows
//       it. Target: every one within 5 s.
//
// Prints key=value lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSettings>
#include <QtCore/qtestsupport_core.h>

#include "app/meter.h"
#include "core/logs/log_locations.h"
#include "core/receipts/receipt_store.h"
#include "core/support/calendar.h"
#include "core/support/instant.h"
#include "ui/shell/app_updates.h"
#include "ui/shell/appearance.h"
#include "ui/shell/meter_window.h"
#include "ui/view/meter_view_model.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The click loop goes 60 days back before it returns; a count below that would take it past the
// generated logs.
constexpr int kDays = 500;
// Prompts start at 06:00 and come 4 minutes apart, so the 200th falls at 19:16. More than 256
// would run past the 23:00 at which the Meter's clock stands.
constexpr int kPromptsPerDay = 200;
// The last generated day; the Meter's clock stands at its evening.
constexpr const char* kLastDay = "2026-12-16";

// Drops the fraction of a second and writes the time in UTC, as the Z says. The buffer of 32 is
// enough for the 24 characters and the closing null.
std::string isoAt(double unixSeconds) {
  const time_t whole = static_cast<time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&whole, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return text;
}

// One session a day, each prompt answered by one model call.
void writeLogs(const fs::path& claude) {
  // Claude Code keeps its logs as one .jsonl file per session in a folder under projects; the
  // import looks for the same layout here.
  const fs::path project = claude / "projects" / "-bench";
  fs::create_directories(project);
  const double lastDay = tq::unixFromInstant(*tq::parseIso8601(std::string(kLastDay) + "T00:00:00Z"));
  // Counts backwards: d = 0 is kLastDay, d = 499 is 2025-08-04.
  for (int d = 0; d < kDays; ++d) {
    const std::string session = "bench-" + std::to_string(d);
    std::ofstream out(project / (session + ".jsonl"));
    // Holds ready JSON, not a bare id: null for the first prompt, later the previous call's id
    // with its quotes. It is therefore written below without quotes around it.
    std::string parent = "null";
    for (int i = 0; i < kPromptsPerDay; ++i) {
      const double at = lastDay - d * 86400.0 + 6 * 3600 + i * 240;
      const std::string user = session + "-u" + std::to_string(i);
      const std::string call = session + "-a" + std::to_string(i);
      out << R"({"parentUuid":)" << parent << R"(,"sessionId":")" << session
          << R"(","type":"user","message":{"role":"user","content":"Refactor step )" << i
          << R"( of the bench session: keep the public interface unchanged."},"uuid":")" << user
          << R"(","timestamp":")" << isoAt(at) << "\"}\n";
      // The reply names the prompt as its parent and comes 30 seconds later, well before the next
      // prompt at 240 seconds.
      out << R"({"parentUuid":")" << user << R"(","sessionId":")" << session
          << R"(","type":"assistant","message":{"id":"m-)" << call
          << R"(","model":"claude-sonnet-4-5","role":"assistant","usage":{"input_tokens":12,"output_tokens":640,"cache_read_input_tokens":21000,"cache_creation_input_tokens":900}},"uuid":")"
          << call << R"(","timestamp":")" << isoAt(at + 30) << "\"}\n";
      parent = "\"" + call + "\"";
    }
  }
}

// What the window borrows by address. Both benches create it before the window, so that it is
// destroyed after it.
struct Views {
  QQmlEngine engine;
  tq::ui::AppUpdates updates;
  tq::ui::Appearance appearance;
};

// A folder of this run for the logs and the settings the Meter keeps its
// records in, removed at the end.
struct Scratch {
  const fs::path dir = fs::temp_directory_path() / ("tq-view-bench-" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(dir); }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  QSettings settings{QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat};
};

// The drop-down over `meter`, shown.
struct DropDown {
  DropDown(tq::Meter* meter, tq::ui::MeterViewOptions options) : model(meter, withoutPopOut(std::move(options))) {
    tq::ui::prepareEngine(views.engine);
    window = tq::ui::createMeterWindow({&views.engine, meter, &views.updates, &views.appearance}, &model, true);
    window->show();
  }
  static tq::ui::MeterViewOptions withoutPopOut(tq::ui::MeterViewOptions options) {
    options.popOut = [](int) {};
    return options;
  }

  Views views;
  tq::ui::MeterViewModel model;
  std::unique_ptr<QQuickView> window;
};

// The Meter gets the settings as a bare pointer, so the caller must keep them alive longer than
// the Meter.
tq::MeterOptions meterOptions(const fs::path& ledger, const tq::LogLocations& locations, QSettings* settings) {
  tq::MeterOptions options;
  // Pauses of an hour are far longer than the timed steps, which keeps periodic work out of the
  // figures.
  options.refreshPause = std::chrono::hours(1);
  options.planPause = std::chrono::hours(1);
  // Captured by value: the function is called after these parameters are gone.
  options.openStore = [ledger, locations] { return tq::ReceiptStore::open(ledger, locations); };
  // A fixed answer, so that no run waits for the assistants' tools or depends on them.
  options.readPlan = [](tq::Provider) { return tq::plans::Status{"Tool unavailable"}; };
  const tq::Instant now = *tq::parseIso8601(std::string(kLastDay) + "T23:00:00Z");
  // Time stands still at 23:00 of the last generated day, after its last prompt. With the UTC
  // calendar, days split exactly where the generated timestamps do, whatever the machine's date
  // and zone.
  options.clock = [now] { return now; };
  options.calendar = tq::Calendar::withZone("UTC");
  options.settings = settings;
  return options;
}

// The application's own store and loop, for the day `day`.
tq::MeterOptions followOptions(const fs::path& ledger, const tq::LogLocations& locations, QSettings* settings,
                               const std::string& day) {
  tq::MeterOptions options = meterOptions(ledger, locations, settings);
  options.refreshPause = std::chrono::milliseconds(5000);
  options.openStore = [ledger, locations] {
    auto store = tq::ReceiptStore::open(ledger, locations);
    if (store.ok()) {
      (*store)->setSnapshotPause(std::chrono::minutes(30));
      (*store)->setWatching(true);
    }
    return store;
  };
  const tq::Instant now = *tq::parseIso8601(day + "T23:00:00Z");
  options.clock = [now] { return now; };
  return options;
}

// Sorts its own copy, so the caller's order stays. Needs at least one value; for an even count it
// takes the upper of the two middle ones, for 120 samples the 61st smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// "<name>_median_ms=" and "<name>_max_ms=" lines, with `decimals` places.
void printTimes(const char* name, const std::vector<double>& ms, int decimals) {
  std::printf("%s_median_ms=%.*f\n", name, decimals, median(ms));
  std::printf("%s_max_ms=%.*f\n", name, decimals, *std::max_element(ms.begin(), ms.end()));
}

int benchDays() {
  Scratch scratch;
  const fs::path& dir = scratch.dir;
  writeLogs(dir / "claude");
  tq::Meter meter(meterOptions(dir / "receipts.json", {dir / "codex", dir / "claude"}, &scratch.settings));
  // The Meter reads 24 MiB a refresh; refresh until the backlog is gone.
  for (;;) {
    (void)QTest::qWaitFor([&] { return meter.hasReport() && !meter.refreshing(); }, 600000);
    if (meter.report()->remainingFiles == 0) break;
    meter.refresh();
    (void)QTest::qWaitFor([&] { return meter.refreshing(); }, 1000);
  }
  std::printf("receipts=%zu\n", meter.report()->receipts->size());

  tq::ui::MeterViewOptions options;
  options.locale = "en_US";
  DropDown dropDown(&meter, options);
  tq::ui::MeterViewModel& model = dropDown.model;
  QQuickView& window = *dropDown.window;
  QCoreApplication::processEvents();
  window.grabWindow();
  std::printf("prompts_on_day=%d\n", model.promptCount());

  std::vector<double> ms;
  for (int i = 0; i < 120; ++i) {
    const auto start = Clock::now();
    if (i < 60) {
      model.previousDay();
    } else {
      model.nextDay();
    }
    QCoreApplication::processEvents();
    window.grabWindow();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  printTimes("day_change", ms, 2);
  return 0;
}

int benchStartup(const fs::path& ledger, const fs::path& codex, const fs::path& claude) {
  Scratch scratch;
  const auto start = Clock::now();
  tq::Meter meter(meterOptions(ledger, {codex, claude}, &scratch.settings));
  DropDown dropDown(&meter, {});
  QQuickView& window = *dropDown.window;
  QCoreApplication::processEvents();
  window.grabWindow();
  std::printf("startup_first_frame_ms=%.0f\n", std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  (void)QTest::qWaitFor([&] { return meter.hasReport() || !meter.error().isNull(); }, 60000);
  QCoreApplication::processEvents();
  window.grabWindow();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("startup_to_drop_down_ms=%.0f\n", ms);
  std::printf("startup_receipts=%zu\n", meter.hasReport() ? meter.report()->receipts->size() : size_t{0});
  return meter.hasReport() ? 0 : 1;
}

int benchFollow(const fs::path& ledger, const fs::path& codex, const fs::path& claude, const fs::path& session,
                const std::string& day) {
  Scratch scratch;
  tq::Meter meter(followOptions(ledger, {codex, claude}, &scratch.settings, day));
  DropDown dropDown(&meter, {});
  tq::ui::MeterViewModel& model = dropDown.model;
  (void)QTest::qWaitFor([&] { return meter.hasReport() && meter.report()->remainingFiles == 0; }, 600000);
  const double midnight = tq::unixFromInstant(*tq::parseIso8601(day + "T00:00:00Z"));
  std::vector<double> ms;
  // Waits before each append, so that appends land early and late in the pause.
  const int waits[] = {700, 1900, 3100, 4300, 250, 2500, 3900};
  for (int i = 0; i < 7; ++i) {
    QTest::qWait(waits[i]);
    const int before = model.promptCount();
    const std::string id = "follow-" + std::to_string(i);
    const double at = midnight + 22 * 3600 + i * 60;
    {
      std::ofstream out(session, std::ios::app);
      out << R"({"parentUuid":null,"sessionId":"follow","type":"user","message":{"role":"user","content":"Follow-up )"
          << i << R"("},"uuid":")" << id << R"(-u","timestamp":")" << isoAt(at) << "\"}\n"
          << R"({"parentUuid":")" << id << R"(-u","sessionId":"follow","type":"assistant","message":{"id":"m-)" << id
          << R"(","model":"claude-sonnet-4-5","role":"assistant","usage":{"input_tokens":10,"output_tokens":50}},"uuid":")"
          << id << R"(-a","timestamp":")" << isoAt(at + 5) << "\"}\n";
    }
    const auto start = Clock::now();
    if (!QTest::qWaitFor([&] { return model.promptCount() > before; }, 60000)) {
      std::fprintf(stderr, "view_bench: append %d never shown\n", i);
      return 1;
    }
    dropDown.window->grabWindow();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  printTimes("follow_latency", ms, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "days") return benchDays();
  if (mode == "startup" && argc == 5) return benchStartup(argv[2], argv[3], argv[4]);
  if (mode == "follow" && argc == 7) return benchFollow(argv[2], argv[3], argv[4], argv[5], argv[6]);
  std::fprintf(stderr,
               "usage: view_bench days | startup LEDGER CODEX_HOME CLAUDE_CONFIG_DIR\n"
               "       | follow LEDGER CODEX_HOME CLAUDE_CONFIG_DIR SESSION DAY\n");
  return 2;
}
