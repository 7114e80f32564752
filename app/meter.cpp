// Implementation details: three kinds of thread, no locks. Every field of the
// Meter belongs to the main thread. The store belongs to the worker thread:
// StoreWorker opens, refreshes and finally destroys it there. A plan read
// runs on a thread of its own that writes one result slot and ends; the main
// thread reads the slot when that thread's finished signal arrives, which
// orders the write before the read.

#include "app/meter.h"

#include "core/plans/usage_reading.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "core/logs/log_locations.h"
#include "core/records/billing.h"
#include "core/records/receipt.h"
#include "core/support/money_format.h"

namespace tq {

namespace {

QString storeErrorText() {
  return QStringLiteral("Tallyquill couldn\u2019t open or save its receipt store.");
}

// A store that read the logs but could not save shows what it read.
QString notSavedText() {
  return QStringLiteral("Tallyquill couldn\u2019t save its receipt store: the prompts shown are not saved yet.");
}

// Plan reads mostly wait for a child process; the child inherits this too.
constexpr int kPlanReaderNice = 10;

}  // namespace

class Meter::StoreWorker : public QObject {
 public:
  explicit StoreWorker(std::function<Expected<std::unique_ptr<ReceiptStore>>()> open) : open_(std::move(open)) {}

  // On the worker thread. None when the store cannot be opened or refreshed:
  // the user sees one message for both, so the reason is not kept.
  std::optional<ImportReport> refresh() {
    try {
      if (!store_) {
        auto opened = open_();
        if (!opened.ok() || !opened.value()) return std::nullopt;
        store_ = std::move(opened).value();
      }
      // Between two files, a refresh of a Meter that is going away gives up
      // what it read: nothing is saved yet, and the logs stay for next time.
      auto report = store_->refresh(BillingPreferences{}, ReceiptStore::kApplicationByteBudget,
                                    [this](const ImportProgress&) {
                                      if (stopping_.load(std::memory_order_relaxed)) throw Stopping{};
                                    });
      if (!report.ok()) return std::nullopt;
      return std::move(report).value();
    } catch (...) {
      // An exception must not unwind through Qt's event loop; running out of
      // memory in one refresh is just another failed refresh.
      return std::nullopt;
    }
  }

  // From any thread: the refresh under way stops reading at the next file.
  void stop() { stopping_.store(true, std::memory_order_relaxed); }

 private:
  struct Stopping {};

  std::function<Expected<std::unique_ptr<ReceiptStore>>()> open_;
  std::unique_ptr<ReceiptStore> store_;  // opened once, then kept
  std::atomic<bool> stopping_{false};
};

Meter::Meter(MeterOptions options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  if (!options_.openStore) {
    options_.openStore = [] {
      auto store = ReceiptStore::open(ReceiptStore::standardPath(), LogLocations::standard());
      // The snapshot lets the next start skip decoding the ledger; while
      // sessions grow it is made again at most every half hour.
      if (store.ok()) {
        (*store)->setSnapshotPause(std::chrono::minutes(30));
        // Every five seconds all day: the log folders are watched rather
        // than listed, so a quiet step looks at no log.
        (*store)->setWatching(true);
      }
      return store;
    };
  }
  if (options_.usageReadings.empty()) options_.usageReadings = ReceiptStore::standardPath().parent_path();
  if (!options_.readPlan) {
    // Codex's windows are also kept for the status line, which never starts
    // the tool itself (see usage_reading.h); only readings of the real tool are.
    options_.readPlan = [codexReading = plans::usageReadingPath(options_.usageReadings, Provider::codex)](
                            Provider provider) {
      plans::Status status = plans::read(provider);
      if (status.codexUsage && !status.codexUsage->windows.empty()) {
        const double now = unixFromInstant(currentInstant());
        static_cast<void>(plans::writeUsageReading(codexReading, plans::UsageReading{now, status.codexUsage->windows}));
      }
      return status;
    };
  }
  if (!options_.clock) options_.clock = currentInstant;
  now_ = options_.clock();

  // The account connection first (its creation reads the keyring), then the
  // billing records.
  QSettings* settings = options_.settings;
  if (!settings) {
    ownSettings_ = std::make_unique<QSettings>(QStringLiteral("Tallyquill"), QStringLiteral("Tallyquill"));
    settings = ownSettings_.get();
  }
  AccountOptions accountOptions = std::move(options_.account);
  if (!accountOptions.defaults) accountOptions.defaults = settings;
  if (!accountOptions.clock) accountOptions.clock = options_.clock;
  account_ = std::make_unique<AccountConnection>(std::move(accountOptions));
  billing_ = std::make_unique<BillingRecords>(settings);

  storeWorker_ = new StoreWorker(std::move(options_.openStore));
  storeWorker_->moveToThread(&storeThread_);
  // Emitted on the worker thread as it stops, so the store is destroyed there.
  connect(&storeThread_, &QThread::finished, storeWorker_, &QObject::deleteLater);
  storeThread_.setObjectName(QStringLiteral("receipt store"));
  storeThread_.start();

  for (QTimer* pause : {&refreshPause_, &accountPause_, &planPause_}) {
    pause->setSingleShot(true);
    pause->setTimerType(Qt::PreciseTimer);
  }
  connect(&refreshPause_, &QTimer::timeout, this, &Meter::runRefreshStep);
  connect(&accountPause_, &QTimer::timeout, this, &Meter::runAccountStep);
  connect(&planPause_, &QTimer::timeout, this, &Meter::runPlanStep);
  // The account step waits for the exchange it started; busy falls at its end.
  connect(account_.get(), &AccountConnection::busyChanged, this, [this] {
    if (account_->busy() || !accountStepWaiting_) return;
    accountStepWaiting_ = false;
    accountPause_.start(options_.accountPause);
  });

  // The first steps run as soon as the event loop turns, after whoever made
  // the Meter has connected to it. Loop order: refresh, account sync, plans.
  QMetaObject::invokeMethod(this, &Meter::runRefreshStep, Qt::QueuedConnection);
  QMetaObject::invokeMethod(this, &Meter::runAccountStep, Qt::QueuedConnection);
  QMetaObject::invokeMethod(this, &Meter::runPlanStep, Qt::QueuedConnection);
}

Meter::~Meter() {
  // A refresh under way stops reading at the next file; one that is already
  // saving finishes its save. Either way its result, queued to this object,
  // is discarded with it. The pause timers are members and die with the
  // Meter, which ends the loops.
  storeWorker_->stop();
  storeThread_.quit();
  storeThread_.wait();
}

void Meter::refresh() { startRefresh(); }

void Meter::checkPlans() { startPlanCheck(); }

bool Meter::startRefresh() {
  if (refreshing_) return false;
  setRefreshing(true);
  StoreWorker* worker = storeWorker_;
  QMetaObject::invokeMethod(
      worker,
      [this, worker] {
        std::optional<ImportReport> report = worker->refresh();
        // Naming the Meter here is safe: its destructor joins this thread
        // before any of it goes away.
        QMetaObject::invokeMethod(
            this, [this, report = std::move(report)]() mutable { finishRefresh(std::move(report)); },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
  return true;
}

void Meter::finishRefresh(std::optional<ImportReport> report) {
  if (report) {
    const bool saved = !report->notSaved;
    report_ = std::move(*report);
    emit reportChanged();
    now_ = options_.clock();
    emit nowChanged();
    updateTodayLabel();
    setError(saved ? std::nullopt : std::optional<QString>(notSavedText()));
  } else {
    // A store that could not be opened stays unopened, so the next refresh
    // tries again; report and now keep what the last success gave them.
    setError(storeErrorText());
  }
  setRefreshing(false);
  if (refreshStepWaiting_) {
    refreshStepWaiting_ = false;
    refreshPause_.start(options_.refreshPause);
  }
}

bool Meter::startPlanCheck() {
  if (checkingPlans_) return false;
  setCheckingPlans(true);
  arrivingPlans_.clear();
  for (Provider provider : kAllProviders) {
    auto result = std::make_shared<plans::Status>();
    QThread* reader = QThread::create([read = options_.readPlan, provider, result] {
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kPlanReaderNice);
      try {
        *result = read(provider);
      } catch (...) {
        *result = plans::unavailable();
      }
    });
    reader->setObjectName(QStringLiteral("plan reader"));
    // The read may outlive the Meter (up to the tool's time limit); the
    // connection dies with the Meter and the thread deletes itself.
    connect(reader, &QThread::finished, this,
            [this, provider, result] { finishPlanRead(provider, std::move(*result)); });
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    reader->start(QThread::LowPriority);
  }
  return true;
}

void Meter::finishPlanRead(Provider provider, plans::Status status) {
  arrivingPlans_.insert_or_assign(provider, std::move(status));
  if (arrivingPlans_.size() < kAllProviders.size()) return;
  // One assignment, so views never see one provider's new status beside the
  // other's old one.
  plans_ = std::exchange(arrivingPlans_, {});
  emit plansChanged();
  setCheckingPlans(false);
  if (planStepWaiting_) {
    planStepWaiting_ = false;
    planPause_.start(options_.planPause);
  }
}

// A loop step waits for the operation it started. When the operation was
// already running (started from a view), the step had nothing to wait for
// and the pause starts at once.
void Meter::runRefreshStep() {
  if (startRefresh()) {
    refreshStepWaiting_ = true;
  } else {
    refreshPause_.start(options_.refreshPause);
  }
}

// A sync that starts no exchange (signed out, too soon after the last one,
// or another exchange running) has nothing to wait for.
void Meter::runAccountStep() {
  std::shared_ptr<const std::vector<Receipt>> receipts;
  std::optional<bool> coverage;
  if (report_) {
    receipts = report_->receipts;
    coverage = report_->failedFiles == 0 && report_->malformedLines == 0 && report_->remainingFiles == 0 &&
               report_->oversizedFiles == 0;
  }
  accountStepWaiting_ = true;  // before the call: the exchange may end inside it
  if (!account_->sync(std::move(receipts), coverage)) {
    accountStepWaiting_ = false;
    accountPause_.start(options_.accountPause);
  }
}

void Meter::runPlanStep() {
  if (startPlanCheck()) {
    planStepWaiting_ = true;
  } else {
    planPause_.start(options_.planPause);
  }
}

void Meter::setError(std::optional<QString> error) {
  if (error == error_) return;
  error_ = std::move(error);
  emit errorChanged();
}

void Meter::setRefreshing(bool refreshing) {
  if (refreshing == refreshing_) return;
  refreshing_ = refreshing;
  emit refreshingChanged();
}

void Meter::setCheckingPlans(bool checking) {
  if (checking == checkingPlans_) return;
  checkingPlans_ = checking;
  emit checkingPlansChanged();
}

// Kept rather than computed on every read: the tray label reads it often and
// should change only when the text does.
void Meter::updateTodayLabel() {
  QString label;
  if (report_) {
    const Calendar calendar = this->calendar();
    const LocalDate today = calendar.dayOf(now_);
    int64_t prompts = 0;
    for (const Receipt& receipt : *report_->receipts) {
      if (receipt.prompt && calendar.isOn(receipt.date, today)) ++prompts;
    }
    label = prompts == 1 ? QStringLiteral("1 prompt") : QString::fromStdString(format::count(prompts) + " prompts");
  }
  if (label.isNull() == todayLabel_.isNull() && label == todayLabel_) return;
  todayLabel_ = label;
  emit todayLabelChanged();
}

}  // namespace tq
