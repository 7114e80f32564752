// Meter: the application model. It imports the assistants' logs into the
// receipt store every few seconds, hands them to the account connection for
// its sync, and reads both providers' plan status every quarter hour, and
// publishes the results as properties with change signals.
// It lives on the main thread and is the only writer of its fields; the store
// runs on a worker thread the Meter owns and joins, the plan reads on
// short-lived background threads. Operations never throw: a failed import
// becomes the text in error(), and so does an import whose receipts are
// shown but could not be saved. See app/README.md for lifetimes and threads.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QObject>
#include <QSettings>
#include <QString>
#include <QThread>
#include <QTimer>

#include "app/account_connection.h"
#include "app/billing_records.h"
#include "core/plans/provider_plans.h"
#include "core/receipts/import_report.h"
#include "core/receipts/receipt_store.h"
#include "core/records/provider.h"
#include "core/support/calendar.h"
#include "core/support/instant.h"
#include "core/support/result.h"

namespace tq {

// What the Meter depends on. Every member left empty gets the application's
// default, so tests set only what they replace.
struct MeterOptions {
  // Counted from the end of one step to the start of the next.
  std::chrono::milliseconds refreshPause{5000};
  std::chrono::milliseconds accountPause{5000};
  std::chrono::milliseconds planPause{900000};

  // Opens the store; called on the store's worker thread, again on the next
  // refresh after every failure. Default: ReceiptStore::open on the standard
  // ledger and LogLocations::standard(), watching the log folders.
  std::function<Expected<std::unique_ptr<ReceiptStore>>()> openStore;

  // Reads one provider's plan, blocking; default plans::read. Called
  // on two background threads at once, and may still run after the Meter is
  // gone: it must not refer to the Meter or to anything shorter-lived.
  std::function<plans::Status(Provider)> readPlan;

  // The current instant; called on the main thread only.
  std::function<Instant()> clock;

  // The folder of the assistants' plan usage readings (see
  // core/plans/usage_reading.h); empty: the standard ledger's.
  std::filesystem::path usageReadings;

  // Where "today" is taken; none: Calendar::current().
  std::optional<Calendar> calendar;
  // Where the billing records live; none: the application's standard
  // settings (organisation and application "Tallyquill"). Not owned.
  QSettings* settings = nullptr;

  // The account connection's own options; its defaults (bookkeeping) are
  // the settings above when it names none, and its clock the one above.
  AccountOptions account;
};

class Meter : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasReport READ hasReport NOTIFY reportChanged)
  Q_PROPERTY(QString todayLabel READ todayLabel NOTIFY todayLabelChanged)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
  Q_PROPERTY(double now READ now NOTIFY nowChanged)
  Q_PROPERTY(bool checkingPlans READ checkingPlans NOTIFY checkingPlansChanged)

 public:
  // Starts the loops: their first steps run as soon as the event loop turns,
  // the refresh before the plan check.
  explicit Meter(MeterOptions options = {}, QObject* parent = nullptr);
  // Stops the loops and waits for a store refresh that is under way; plan
  // reads still running finish on their own threads and are dropped.
  ~Meter() override;

  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  // The latest successful import; none before the first one.
  const std::optional<ImportReport>& report() const { return report_; }
  bool hasReport() const { return report_.has_value(); }
  // "1 prompt", "0 prompts", "1,234 prompts": the receipts with a prompt on
  // the calendar day of now(). Null before the first report.
  QString todayLabel() const { return todayLabel_; }
  // The message of the latest failed refresh; null when the latest one worked.
  QString error() const { return error_.value_or(QString()); }
  bool refreshing() const { return refreshing_; }
  // The instant of the latest successful refresh (of creation before it).
  Instant now() const { return now_; }
  // Empty until the first plan check ends, then one status per provider.
  const std::map<Provider, plans::Status>& plans() const { return plans_; }
  // The folder of the plan usage readings (see MeterOptions).
  const std::filesystem::path& usageReadings() const { return options_.usageReadings; }
  bool checkingPlans() const { return checkingPlans_; }
  // Where calendar days are taken: today, the day views, the tray label.
  Calendar calendar() const { return options_.calendar ? *options_.calendar : Calendar::current(); }

  // The web account, created with the Meter (before the billing records).
  AccountConnection& account() { return *account_; }
  // The user's recorded billing outcomes, created with the Meter.
  BillingRecords& billing() { return *billing_; }

 public slots:
  // Imports new log data once. Returns at once; a call while a refresh is
  // under way is dropped.
  void refresh();
  // Reads both providers' plans once. Returns at once; a call while a check
  // is under way is dropped.
  void checkPlans();

 signals:
  // Emitted on every assignment of report and plans (each is a new value),
  // and only on real changes of the other properties. A new report is
  // followed by nowChanged.
  void reportChanged();
  void todayLabelChanged();
  void errorChanged();
  void refreshingChanged();
  void nowChanged();
  void plansChanged();
  void checkingPlansChanged();

 private:
  class StoreWorker;

  bool startRefresh();
  void finishRefresh(std::optional<ImportReport> report);
  bool startPlanCheck();
  void finishPlanRead(Provider provider, plans::Status status);

  void runRefreshStep();
  void runAccountStep();
  void runPlanStep();

  void setError(std::optional<QString> error);
  void setRefreshing(bool refreshing);
  void setCheckingPlans(bool checking);
  void updateTodayLabel();

  MeterOptions options_;
  std::unique_ptr<QSettings> ownSettings_;  // when no settings were given
  std::unique_ptr<AccountConnection> account_;
  std::unique_ptr<BillingRecords> billing_;

  // Published, in the order views are told about a finished refresh.
  std::optional<ImportReport> report_;
  std::optional<QString> error_;
  bool refreshing_ = false;
  Instant now_ = 0;
  std::map<Provider, plans::Status> plans_;
  bool checkingPlans_ = false;
  QString todayLabel_;  // derived from report_ and now_

  // The plan check under way: results as they arrive, published together.
  std::map<Provider, plans::Status> arrivingPlans_;

  // A loop whose step is waiting for its operation; the pause starts when it ends.
  bool refreshStepWaiting_ = false;
  bool accountStepWaiting_ = false;
  bool planStepWaiting_ = false;
  QTimer refreshPause_;
  QTimer accountPause_;
  QTimer planPause_;

  // The store lives on storeThread_ inside storeWorker_, which is deleted on
  // that thread when it stops.
  QThread storeThread_;
  StoreWorker* storeWorker_ = nullptr;
};

}  // namespace tq
