#include "app/meter.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>

#include <unicode/locid.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/support/instant.h"
#include "tests/app/account_test_support.h"
#include "tests/receipts/store_fixture.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using testing_store::StoreHome;
using testing_store::writeFile;
using testing_store::appendFile;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const QString kStoreError = QString::fromUtf8("Tallyquill couldn’t open or save its receipt store.");

Instant at(const char* iso) {
  auto instant = parseIso8601(iso);
  EXPECT_TRUE(instant) << iso;
  return instant.value_or(0);
}

// Waits while the event loop runs; long enough for a loaded sanitizer build,
// and a failure reports instead of hanging.
bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

// Holds a background operation until the test lets it go. The wait times out
// so that a failing test cannot hang in a destructor that joins the thread.
class Gate {
 public:
  // May be called once per gate, since a promise takes only one value. A wait that begins
  // afterwards returns at once.
  void open() { promise_.set_value(); }
  void wait() const { future_.wait_for(10s); }

 private:
  std::promise<void> promise_;
  // Initialised from promise_, so it has to be declared after it. It is a shared_future because
  // several waits may use one gate, as the two plan reads do.
  std::shared_future<void> future_ = promise_.get_future().share();
};

using Opener = std::function<Expected<std::unique_ptr<ReceiptStore>>()>;

Opener realStore(const StoreHome& home) {
  return [path = home.ledgerPath, locations = LogLocations{home.codex, home.claude}] {
    return Expected<std::unique_ptr<ReceiptStore>>(
        std::make_unique<ReceiptStore>(path, locations, testing_store::tablesOf({"1"}), std::nullopt));
  };
}

Expected<std::unique_ptr<ReceiptStore>> cannotOpen() { return Error{ErrorCode::kWriteFailed, "no", 0}; }

plans::Status planOf(Provider provider) { return {std::string(title(provider)) + " plan", "pro", std::nullopt}; }

// Options for one test: pauses long enough that only the first steps run,
// plans read at once, a fixed clock.
MeterOptions quietOptions(Opener open) {
  MeterOptions options;
  options.refreshPause = std::chrono::hours(1);
  options.planPause = std::chrono::hours(1);
  options.openStore = std::move(open);
  options.readPlan = planOf;
  options.clock = [] { return 1000.0; };
  options.calendar = Calendar::withZone("UTC");
  // Billing records and account bookkeeping on a scratch file of this run,
  // never the user's own settings nor what an earlier run left.
  static QTemporaryDir folder;
  static QSettings settings(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
  options.settings = &settings;
  return options;
}

// Every notification, with the property's value after it, in order.
class Notifications {
 public:
  explicit Notifications(Meter& meter) {
    // An entry is built when its signal fires, so it records the value the property holds at that
    // moment. A signal sent before its property changed would log the old value and fail the
    // comparison.
    auto note = [this, &meter](void (Meter::*signal)(), std::function<std::string()> entry) {
      QObject::connect(&meter, signal, &context_, [this, entry] { log.push_back(entry()); });
    };
    note(&Meter::reportChanged, [] { return "report"; });
    note(&Meter::nowChanged, [] { return "now"; });
    note(&Meter::todayLabelChanged, [&meter] { return "todayLabel=" + meter.todayLabel().toStdString(); });
    note(&Meter::errorChanged, [&meter] { return "error=" + meter.error().toStdString(); });
    note(&Meter::refreshingChanged, [&meter] { return meter.refreshing() ? "refreshing" : "refreshed"; });
    note(&Meter::plansChanged, [] { return "plans"; });
    note(&Meter::checkingPlansChanged, [&meter] { return meter.checkingPlans() ? "checking" : "checked"; });
  }

  // The log without the plan loop's notifications, which interleave freely.
  std::vector<std::string> refreshLog() const {
    std::vector<std::string> out;
    for (const std::string& entry : log) {
      if (entry != "plans" && entry != "checking" && entry != "checked") out.push_back(entry);
    }
    return out;
  }

  std::vector<std::string> log;

 private:
  QObject context_;  // ends the connections when the log goes
};

// --- Claude Code log lines at any instant -----------------------------------

std::string claudePrompt(const std::string& session, const std::string& text, const std::string& time) {
  // The row's uuid is the session name plus "-u", which a call must name as its parent to count as
  // the answer. The arguments are pasted in unescaped, so the text must already be valid inside a
  // JSON string.
  return R"({"type":"user","uuid":")" + session + R"(-u","sessionId":")" + session + R"(","timestamp":")" + time +
         R"(","message":{"role":"user","content":")" + text + "\"}}\n";
}

// A model call answering `parent`; a parent no row carries leaves the call
// without a prompt.
std::string claudeCall(const std::string& session, const std::string& parent, const std::string& time) {
  // Row and message ids derive from the session, "A" giving A-a and A-m, so two calls in one test
  // need different session names. The raw string runs over the line end to supply the newline that
  // closes the log row.
  return R"({"type":"assistant","uuid":")" + session + R"(-a","parentUuid":")" + parent + R"(","sessionId":")" +
         session + R"(","timestamp":")" + time + R"(","message":{"id":")" + session +
         R"(-m","role":"assistant","model":"claude-x","usage":{"input_tokens":100,"output_tokens":10}}}
)";
}

std::string claudeExchange(const std::string& session, const std::string& text, const std::string& time) {
  // Session "A" gives a prompt with uuid A-u and a call whose parentUuid is A-u, which ties the
  // two rows into one receipt with a prompt.
  return claudePrompt(session, text, time) + claudeCall(session, session + "-u", time);
}

// A Codex turn whose prompt is only an attachment header: its prompt text is empty.
std::string codexEmptyPrompt(const std::string& session, const std::string& time) {
  auto row = [&](const std::string& type, const std::string& payload) {
    return R"({"timestamp":")" + time + R"(","type":")" + type + R"(","payload":)" + payload + "}\n";
  };
  const std::string usage = R"({"input_tokens":200,"output_tokens":20})";
  return row("session_meta", R"({"id":")" + session + R"("})") +
         row("turn_context", R"({"turn_id":"t1","model":"gpt-5"})") +
         row("event_msg", R"({"type":"user_message","message":"# Files mentioned by the user:\n- a.txt","turn_id":"t1"})") +
         row("event_msg", R"({"type":"token_count","turn_id":"t1","info":{"total_token_usage":)" + usage +
                              R"(,"last_token_usage":)" + usage + "}}") +
         row("event_msg", R"({"type":"task_complete","turn_id":"t1"})");
}

// --- Refresh ----------------------------------------------------------------

TEST(Meter, FirstRefreshAndPlanCheckStartAtOnceInThatOrder) {
  StoreHome home;
  std::atomic<int> opened = 0;
  std::atomic<int> codexReads = 0, claudeReads = 0;
  MeterOptions options = quietOptions([&, open = realStore(home)] {
    ++opened;
    return open();
  });
  options.readPlan = [&](Provider provider) {
    ++(provider == Provider::codex ? codexReads : claudeReads);
    return planOf(provider);
  };
  // Construction alone starts no step: the listener connected on the next line still sees the
  // first "refreshing", and the checks before waitFor read the initial state.
  Meter meter(std::move(options));
  Notifications seen(meter);
  EXPECT_FALSE(meter.hasReport());
  EXPECT_TRUE(meter.todayLabel().isNull());
  EXPECT_TRUE(meter.error().isNull());
  EXPECT_EQ(meter.now(), 1000.0);
  EXPECT_TRUE(meter.plans().empty());

  ASSERT_TRUE(waitFor([&] { return meter.hasReport() && meter.plans().size() == 2 && !meter.checkingPlans(); }));
  ASSERT_GE(seen.log.size(), 2u);
  EXPECT_EQ(seen.log[0], "refreshing");
  EXPECT_EQ(seen.log[1], "checking");
  // The empty home gives "0 prompts". No "error=" entry belongs here, because the error was null
  // before the refresh and stays null.
  EXPECT_EQ(seen.refreshLog(), (std::vector<std::string>{"refreshing", "report", "now", "todayLabel=0 prompts",
                                                         "refreshed"}));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(codexReads, 1);
  EXPECT_EQ(claudeReads, 1);
  EXPECT_EQ(meter.plans().at(Provider::codex), planOf(Provider::codex));
  EXPECT_EQ(meter.plans().at(Provider::claude), planOf(Provider::claude));
}

TEST(Meter, CallsWhileAStepRunsAreDropped) {
  auto storeGate = std::make_shared<Gate>();
  auto planGate = std::make_shared<Gate>();
  // A store that never opens is asked again by every refresh, so the
  // attempts count the refreshes.
  std::atomic<int> opened = 0;
  auto reads = std::make_shared<std::atomic<int>>(0);
  MeterOptions options = quietOptions([&, storeGate] {
    ++opened;
    storeGate->wait();
    return cannotOpen();
  });
  options.readPlan = [planGate, reads](Provider provider) {
    ++*reads;
    planGate->wait();
    return planOf(provider);
  };
  Meter meter(std::move(options));
  // The gate still holds the first read, so a count of 2 means that both providers are read side
  // by side and not one after the other.
  ASSERT_TRUE(waitFor([&] { return meter.refreshing() && meter.checkingPlans() && *reads == 2; }));

  Notifications seen(meter);
  meter.refresh();
  meter.checkPlans();
  EXPECT_TRUE(seen.log.empty());
  EXPECT_TRUE(meter.plans().empty());

  storeGate->open();
  planGate->open();
  ASSERT_TRUE(waitFor([&] { return !meter.refreshing() && !meter.checkingPlans(); }));
  QTest::qWait(50);  // time for a queued second refresh to show itself
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(*reads, 2);
  EXPECT_EQ(seen.refreshLog(), (std::vector<std::string>{"error=" + kStoreError.toStdString(), "refreshed"}));
  // One new map holding both providers, published before the guard drops.
  EXPECT_EQ(std::count(seen.log.begin(), seen.log.end(), "plans"), 1);
  EXPECT_EQ(std::find(seen.log.begin(), seen.log.end(), "plans") + 1,
            std::find(seen.log.begin(), seen.log.end(), "checked"));
  EXPECT_EQ(meter.plans().size(), 2u);
}

TEST(Meter, StoreThatCannotBeOpenedIsTriedAgainOnTheNextStep) {
  StoreHome home;
  std::atomic<int> attempts = 0;
  MeterOptions options = quietOptions([&, open = realStore(home)]() -> Expected<std::unique_ptr<ReceiptStore>> {
    // The first attempt returns an error, the second throws and the third succeeds. The Meter has
    // to survive the throw as it does the returned error and go on to another attempt.
    switch (++attempts) {
      case 1: return cannotOpen();
      case 2: throw std::runtime_error("the opener itself failed");
      default: return open();
    }
  });
  options.refreshPause = 20ms;
  Meter meter(std::move(options));
  Notifications seen(meter);

  ASSERT_TRUE(waitFor([&] { return !meter.error().isNull(); }));
  EXPECT_EQ(meter.error(), kStoreError);
  EXPECT_FALSE(meter.hasReport());
  EXPECT_TRUE(meter.todayLabel().isNull());

  ASSERT_TRUE(waitFor([&] { return meter.hasReport(); }));
  EXPECT_TRUE(meter.error().isNull());
  // The second refresh fails with the same message, so the error property does not change and only
  // the guard is logged. The third publishes its report first and clears the error just before the
  // guard drops.
  const std::vector<std::string> expected = {
      "refreshing", "error=" + kStoreError.toStdString(), "refreshed",  //
      "refreshing", "refreshed",                                       //
      "refreshing", "report", "now", "todayLabel=0 prompts", "error=", "refreshed"};
  std::vector<std::string> log = seen.refreshLog();
  // The loop goes on with 20 ms pauses, so later refreshes may already be logged; only the first
  // eleven entries count. Taking the minimum keeps a log that is too short from being padded with
  // empty strings.
  log.resize(std::min(log.size(), expected.size()));
  EXPECT_EQ(log, expected);

  // Once open, the store is kept.
  auto refreshes = [&] { return std::count(seen.log.begin(), seen.log.end(), "refreshed"); };
  // Three refreshes ended above, so five means that two more ran with the store open, and the
  // opener must still have been called only three times.
  ASSERT_TRUE(waitFor([&] { return refreshes() >= 5; }));
  EXPECT_EQ(attempts, 3);
}

TEST(Meter, FailedRefreshKeepsReportAndNowUntilTheNextSuccess) {
  StoreHome home;
  writeFile(home.claudeProjects() / "p" / "a.jsonl", claudeExchange("A", "first", "2025-03-01T10:00:00Z"));
  MeterOptions options = quietOptions(realStore(home));
  // Each reading adds 100, so the value of now() tells which reading it was: 200 is the second.
  // The failed refresh must not use one up, or the last check would see 400 instead of 300.
  options.clock = [tick = 0.0]() mutable { return tick += 100; };
  Meter meter(std::move(options));
  ASSERT_TRUE(waitFor([&] { return meter.hasReport() && !meter.refreshing(); }));
  const auto firstReceipts = meter.report()->receipts;
  ASSERT_EQ(firstReceipts->size(), 1u);
  const Instant firstNow = meter.now();
  EXPECT_EQ(firstNow, 200.0);

  // A new log file makes the store save; a file where its folder should be
  // makes the save fail.
  writeFile(home.claudeProjects() / "p" / "b.jsonl", claudeExchange("B", "second", "2025-03-01T10:05:00Z"));
  fs::remove_all(home.ledgerFolder);
  writeFile(home.ledgerFolder, "in the way");
  meter.refresh();
  ASSERT_TRUE(waitFor([&] { return !meter.refreshing(); }));
  EXPECT_EQ(meter.error(), kStoreError);
  ASSERT_TRUE(meter.hasReport());
  EXPECT_EQ(meter.report()->receipts, firstReceipts);
  EXPECT_EQ(meter.now(), firstNow);

  // Only the obstructing file is taken away. The folder is not put back, so the next save has to
  // create it.
  fs::remove(home.ledgerFolder);
  Notifications seen(meter);
  meter.refresh();
  ASSERT_TRUE(waitFor([&] { return !meter.refreshing(); }));
  // The clock's small readings do not fall on the receipts' day in March 2025. The label is "0
  // prompts" before and after, so no todayLabel entry appears.
  EXPECT_EQ(seen.log, (std::vector<std::string>{"refreshing", "report", "now", "error=", "refreshed"}));
  EXPECT_EQ(meter.report()->receipts->size(), 2u);
  EXPECT_EQ(meter.now(), 300.0);
}

// A store that read new prompts but cannot save them (here a link another
// user planted at the journal's name) shows them, and its error line says
// they are not saved; the line clears once a save goes through.
TEST(Meter, ReceiptsReadButNotSavedAreShownAndSaySo) {
  StoreHome home;
  const fs::path log = home.claudeProjects() / "p" / "a.jsonl";
  writeFile(log, claudeExchange("A", "first", "2025-03-01T10:00:00Z"));
  MeterOptions options = quietOptions(realStore(home));
  Meter meter(std::move(options));
  ASSERT_TRUE(waitFor([&] { return meter.hasReport() && !meter.refreshing(); }));
  const fs::path journal = home.ledgerFolder / ".receipts.json.journal";
  fs::create_symlink(home.dir.path() / "elsewhere", journal);

  appendFile(log, claudeExchange("B", "second", "2025-03-01T10:05:00Z"));
  meter.refresh();
  ASSERT_TRUE(waitFor([&] { return !meter.refreshing(); }));
  EXPECT_EQ(meter.error(),
            QString::fromUtf8("Tallyquill couldn’t save its receipt store: the prompts shown are not saved yet."));
  EXPECT_EQ(meter.report()->receipts->size(), 2u);
  EXPECT_FALSE(meter.report()->notSaved->empty());

  fs::remove(journal);
  meter.refresh();
  ASSERT_TRUE(waitFor([&] { return !meter.refreshing(); }));
  EXPECT_TRUE(meter.error().isNull());
  EXPECT_EQ(meter.report()->receipts->size(), 2u);
  EXPECT_FALSE(fs::exists(home.dir.path() / "elsewhere"));
}

// --- Today's label ------------------------------------------------------------

// Formats counts the way a US English user sees them, for one test.
class DefaultLocale {
 public:
  // ICU's default locale belongs to the whole process, so the old one is kept and put back on
  // destruction; otherwise later tests would format with this one too.
  explicit DefaultLocale(const char* name) : saved_(icu::Locale::getDefault()) {
    // ICU functions do nothing when handed a status that already holds a failure, so it has to
    // start as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(name), status);
  }
  ~DefaultLocale() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(saved_, status);
  }

 private:
  icu::Locale saved_;
};

TEST(Meter, TodayLabelCountsPromptsOnTheDayOfNow) {
  DefaultLocale english("en_US");
  // Noon in Berlin; the day there began at 23:00 UTC the day before.
  const Instant noon = at("2025-03-01T11:00:00Z");
  // 22:59 UTC is 23:59 in Berlin on 28 February, and a minute later it is midnight on 1 March. The
  // pair ties the day boundary to the calendar's zone: by UTC both would fall on 28 February.
  const std::string lastMinuteBefore = claudeExchange("late", "late", "2025-02-28T22:59:00Z");
  const std::string firstMinute = claudeExchange("early", "early", "2025-02-28T23:00:00Z");
  const std::string noPrompt = claudeCall("orphan", "nobody", "2025-03-01T10:00:00Z");
  std::string many;
  // Each exchange needs its own session, s0 to s1233, because the row ids derive from it. 09:00
  // UTC is 10:00 in Berlin, so all 1234 fall on the day being counted.
  for (int i = 0; i < 1234; ++i) many += claudeExchange("s" + std::to_string(i), "p", "2025-03-01T09:00:00Z");

  struct Case {
    const char* name;
    std::vector<std::string> claudeFiles;
    std::optional<std::string> codexFile;
    const char* label;
  };
  // A call without a known parent leaves the count at 1, while a prompt with empty text raises it
  // to 2: the label counts prompts, not receipts and not text. The last case adds an exchange from
  // the day before, which must leave 1,234 unchanged.
  const std::vector<Case> cases = {
      {"no receipts", {}, std::nullopt, "0 prompts"},
      {"one prompt", {firstMinute}, std::nullopt, "1 prompt"},
      {"usage without a prompt", {firstMinute, noPrompt}, std::nullopt, "1 prompt"},
      {"23:59 the day before", {lastMinuteBefore}, std::nullopt, "0 prompts"},
      {"an empty prompt counts", {firstMinute}, codexEmptyPrompt("c", "2025-03-01T10:00:00Z"), "2 prompts"},
      {"grouped count", {many, lastMinuteBefore}, std::nullopt, "1,234 prompts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreHome home;
    for (size_t i = 0; i < c.claudeFiles.size(); ++i) {
      writeFile(home.claudeProjects() / "p" / (std::to_string(i) + ".jsonl"), c.claudeFiles[i]);
    }
    if (c.codexFile) writeFile(home.codexSessions() / "c.jsonl", *c.codexFile);
    MeterOptions options = quietOptions(realStore(home));
    options.clock = [noon] { return noon; };
    options.calendar = Calendar::withZone("Europe/Berlin");
    Meter meter(std::move(options));
    ASSERT_TRUE(waitFor([&] { return meter.hasReport(); }));
    EXPECT_EQ(meter.todayLabel().toStdString(), c.label);
  }
}

TEST(Meter, TodayMovesOnWithTheNextSuccessfulRefreshAfterMidnight) {
  StoreHome home;
  writeFile(home.claudeProjects() / "p" / "a.jsonl", claudeExchange("A", "evening", "2025-03-01T23:30:00Z"));
  auto clock = std::make_shared<Instant>(at("2025-03-01T23:50:00Z"));
  MeterOptions options = quietOptions(realStore(home));
  options.clock = [clock] { return *clock; };
  Meter meter(std::move(options));
  ASSERT_TRUE(waitFor([&] { return meter.hasReport(); }));
  EXPECT_EQ(meter.todayLabel(), "1 prompt");

  *clock = at("2025-03-02T00:00:01Z");
  // Passing midnight changes nothing by itself. The label belongs to the last successful refresh,
  // made at 23:50, and the loop turns here so that a change without a refresh would show.
  QTest::qWait(20);
  EXPECT_EQ(meter.todayLabel(), "1 prompt");
  Notifications seen(meter);
  meter.refresh();
  ASSERT_TRUE(waitFor([&] { return !meter.refreshing(); }));
  EXPECT_EQ(meter.todayLabel(), "0 prompts");
  EXPECT_EQ(std::count(seen.log.begin(), seen.log.end(), "todayLabel=0 prompts"), 1);
}

// A laptop that travels: with no zone of its own, the Meter takes "today"
// in the host's zone as it is at each refresh.
TEST(Meter, TodayFollowsTheHostZoneFromOneRefreshToTheNext) {
  const char* saved = std::getenv("TZ");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv. An unset
  // variable is kept apart from an empty one, so that it can be unset again at the end.
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TZ", "Europe/London", 1);

  StoreHome home;
  // 14:00 UTC; in Tokyo 23:00, a day behind the clock's 01:00 there.
  writeFile(home.claudeProjects() / "p" / "a.jsonl", claudeExchange("A", "afternoon", "2025-03-01T14:00:00Z"));
  MeterOptions options = quietOptions(realStore(home));
  options.clock = [] { return at("2025-03-01T16:00:00Z"); };
  // Clears the UTC calendar from quietOptions; with it in place the Meter would keep to UTC and
  // the change of TZ below would have no effect.
  options.calendar.reset();
  Meter meter(std::move(options));
  ASSERT_TRUE(waitFor([&] { return meter.hasReport(); }));
  EXPECT_EQ(meter.todayLabel(), "1 prompt");
  EXPECT_EQ(meter.calendar().dayOf(meter.now()).toString(), "2025-03-01");

  ::setenv("TZ", "Asia/Tokyo", 1);
  meter.refresh();
  ASSERT_TRUE(waitFor([&] { return !meter.refreshing(); }));
  EXPECT_EQ(meter.todayLabel(), "0 prompts");
  EXPECT_EQ(meter.calendar().dayOf(meter.now()).toString(), "2025-03-02");

  if (restore) {
    ::setenv("TZ", restore->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

// --- Loops and lifetime -------------------------------------------------------

struct Step {
  Clock::time_point start;
  std::optional<Clock::time_point> end;
};

// The start and end of every step of one loop, taken from its guard.
void recordSteps(Meter& meter, void (Meter::*changed)(), bool (Meter::*running)() const, std::vector<Step>& steps) {
  // The guard is read inside the handler: true means that a step has just begun, false that the
  // latest one has ended. An end without a recorded start is dropped.
  QObject::connect(&meter, changed, [&meter, running, &steps] {
    if ((meter.*running)()) {
      steps.push_back({Clock::now(), std::nullopt});
    } else if (!steps.empty()) {
      steps.back().end = Clock::now();
    }
  });
}

TEST(Meter, LoopsPauseFromTheEndOfEachStep) {
  StoreHome home;
  MeterOptions options = quietOptions(realStore(home));
  options.refreshPause = 20ms;
  options.planPause = 30ms;
  // The sleep gives a plan check a length of its own. A loop that timed its 30 ms from the start
  // of a step would leave only about 25 ms after the end and fail the check below.
  options.readPlan = [](Provider provider) {
    std::this_thread::sleep_for(5ms);
    return planOf(provider);
  };
  std::vector<Step> refreshes, checks;  // outlive the Meter that reports into them
  Meter meter(std::move(options));
  recordSteps(meter, &Meter::refreshingChanged, &Meter::refreshing, refreshes);
  recordSteps(meter, &Meter::checkingPlansChanged, &Meter::checkingPlans, checks);
  ASSERT_TRUE(waitFor([&] { return refreshes.size() >= 6 && checks.size() >= 6; }));

  struct Loop {
    const char* name;
    const std::vector<Step>& steps;
    std::chrono::milliseconds pause;
  };
  for (const Loop& loop : {Loop{"refresh", refreshes, 20ms}, Loop{"plans", checks, 30ms}}) {
    SCOPED_TRACE(loop.name);
    // Starts at 1 to compare each step with the one before it. The last recorded step may still be
    // running, so only the end of the earlier one is read.
    for (size_t i = 1; i < loop.steps.size(); ++i) {
      ASSERT_TRUE(loop.steps[i - 1].end) << "step " << i << " started before the one before it ended";
      EXPECT_GE(loop.steps[i].start - *loop.steps[i - 1].end, loop.pause) << "step " << i;
    }
  }
}

TEST(Meter, DestroyedWhileARefreshAndPlanReadsAreUnderway) {
  StoreHome home;
  auto readsDone = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> refreshStarted = false, refreshEnded = false;
  // Capturing by reference works here because destroying the Meter waits for the store's work, so
  // the flags outlive it. The plan reads get no such wait, so their lambda shares ownership of its
  // counter.
  MeterOptions options = quietOptions([&, open = realStore(home)] {
    refreshStarted = true;
    std::this_thread::sleep_for(200ms);
    auto store = open();
    refreshEnded = true;
    return store;
  });
  options.readPlan = [readsDone](Provider provider) {
    // Longer than the opener's 200 ms, so the reads are likely to be still asleep when the Meter's
    // destructor returns.
    std::this_thread::sleep_for(300ms);
    ++*readsDone;
    return planOf(provider);
  };
  auto meter = std::make_unique<Meter>(std::move(options));
  ASSERT_TRUE(waitFor([&] { return refreshStarted && meter->checkingPlans(); }));
  meter.reset();
  // The store's work ended before the Meter did; the plan reads outlive it
  // and their results must land nowhere.
  EXPECT_TRUE(refreshEnded);
  EXPECT_TRUE(waitFor([&] { return *readsDone == 2; }));
  // The reads are over; these turns of the event loop let a result they posted be delivered while
  // there is no Meter left to take it.
  QTest::qWait(50);
}

TEST(Meter, DestroyedWhileReadingLogsLeavesTheLedgerWholeForTheNext) {
  // Destroyed as its first refresh reads, the Meter gives up between two
  // files or, past the reading, lets the save finish: either way the next
  // Meter finds a ledger it can load and imports every prompt once.
  StoreHome home;
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    writeFile(home.claudeProjects() / "p" / (std::to_string(i) + ".jsonl"),
              testing_store::claudeExchange("S" + std::to_string(i), "prompt " + std::to_string(i), 60 * i));
  }
  for (int round = 0; round < 3; ++round) {
    auto meter = std::make_unique<Meter>(quietOptions(realStore(home)));
    ASSERT_TRUE(waitFor([&] { return meter->refreshing(); }));
    meter.reset();
  }
  Meter next(quietOptions(realStore(home)));
  ASSERT_TRUE(waitFor([&] { return next.hasReport() && !next.refreshing(); }));
  EXPECT_TRUE(next.error().isNull());
  EXPECT_EQ(next.report()->receipts->size(), size_t{kFiles});
}

TEST(Meter, DestroyedBeforeOrBetweenStepsEndsTheLoops) {
  auto attempts = std::make_shared<std::atomic<int>>(0);
  auto reads = std::make_shared<std::atomic<int>>(0);
  MeterOptions options = quietOptions([attempts] {
    ++*attempts;
    return cannotOpen();
  });
  options.refreshPause = 10ms;
  options.planPause = 10ms;
  options.readPlan = [reads](Provider provider) {
    ++*reads;
    return planOf(provider);
  };

  // Gone before the event loop ever turned: the first steps never run.
  std::make_unique<Meter>(options).reset();
  QTest::qWait(50);
  EXPECT_EQ(*attempts, 0);
  EXPECT_EQ(*reads, 0);

  auto meter = std::make_unique<Meter>(std::move(options));
  ASSERT_TRUE(waitFor([&] { return *attempts >= 3 && *reads >= 6; }));
  // With both guards down, the Meter is destroyed in a pause, while the next steps are still to
  // come.
  ASSERT_TRUE(waitFor([&] { return !meter->refreshing() && !meter->checkingPlans(); }));
  meter.reset();
  const int attemptsAtEnd = *attempts, readsAtEnd = *reads;
  QTest::qWait(100);
  EXPECT_EQ(*attempts, attemptsAtEnd);
  EXPECT_EQ(*reads, readsAtEnd);
}

// --- Account sync loop ------------------------------------------------------

TEST(Meter, AccountSyncTakesEachReportWithItsCoverage) {
  const struct {
    const char* name;
    // Follows the newline that ends the exchange, so it forms a row of its own and leaves the
    // valid receipt intact. Both cases show one receipt and differ only in coverage.
    std::string extraLine;
    bool complete;
  } cases[] = {
      {"complete import", "", true},
      {"a malformed line", "{not json\n", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_account::TestService service;
    StoreHome home;
    writeFile(home.claudeProjects() / "p" / "a.jsonl", claudeExchange("A", "first", "2025-03-01T10:00:00Z") + c.extraLine);
    MeterOptions options = quietOptions(realStore(home));
    options.accountPause = 20ms;
    options.account.settings = service.settings(QStringLiteral("meteraccount%1").arg(++n));
    options.account.extraCertificateAuthorities = testing_account::TestService::authority();
    // Every look at the clock is 20 s later, so each step may start an exchange.
    auto clock = std::make_shared<Instant>(instantFromUnix(1'740'000'000));
    // The first reading is 1,740,000,020 in Unix seconds, already past the value given to
    // dailyEmailDue below.
    options.account.clock = [clock] { return *clock += 20; };
    service.dailyEmailDue = 1'740'000'000;
    // The same token goes to both sides, to the service as one it accepts and to the settings as
    // the stored one, so exchanges can begin without a sign-in step in the test.
    service.validRefreshTokens.insert(QStringLiteral("refresh-stored"));
    testing_account::storeRefreshToken(*options.account.settings, QStringLiteral("refresh-stored"));

    Meter meter(std::move(options));
    // A digest goes out only with a known coverage, that is, once there is a report.
    ASSERT_TRUE(waitFor([&] { return !service.requestsTo("/api/daily-email/snapshot").empty(); }));
    ASSERT_TRUE(meter.hasReport());
    EXPECT_EQ(meter.account().shownReceiptCount(), 1);
    const QByteArray digest = service.requestsTo("/api/daily-email/snapshot").front().body;
    const QByteArray partial = c.complete ? R"("partial":false)" : R"("partial":true)";
    EXPECT_EQ(digest.count(partial), 2) << digest.toStdString();
    EXPECT_TRUE(meter.error().isNull());
    // The loop goes on after each exchange.
    const size_t reads = service.requestsTo("/api/account").size();
    ASSERT_TRUE(waitFor([&] { return service.requestsTo("/api/account").size() > reads; }));
  }
}

}  // namespace
}  // namespace tq
