#include "ui/view/meter_view_model.h"

#include <QVariantMap>

#include "core/pricing/codex_credit_estimate.h"
#include "ui/presentation/meter_texts.h"
#include "ui/view/day_selection.h"
#include "ui/view/qt_text.h"

namespace tq::ui {

MeterViewModel::MeterViewModel(Meter* meter, MeterViewOptions options, QObject* parent)
    : QObject(parent),
      meter_(meter),
      options_(std::move(options)),
      dayOffset_(std::min(options_.dayOffset, 0)),
      prompts_(&meter->billing(), options_.locale),
      unattributed_(&meter->billing(), options_.locale) {
  prompts_.setExpanded(&expanded_, &technicalOpen_);
  unattributed_.setExpanded(&expanded_, &technicalOpen_);
  connect(meter_, &Meter::reportChanged, this, &MeterViewModel::reselect);
  connect(meter_, &Meter::nowChanged, this, &MeterViewModel::reselect);
  connect(meter_, &Meter::reportChanged, this, &MeterViewModel::updateStatus);
  connect(meter_, &Meter::errorChanged, this, &MeterViewModel::updateStatus);
  connect(meter_, &Meter::plansChanged, this, &MeterViewModel::planRowsChanged);
  connect(&meter_->billing(), &BillingRecords::promptsChanged, this, [this] {
    prompts_.outcomesChanged();
    unattributed_.outcomesChanged();
  });
  reselect();
  updateStatus();
}

QString MeterViewModel::dayTitle() const { return qs(ui::dayTitle(dayOffset_, shownDay_, options_.locale)); }

QString MeterViewModel::promptCountText() const { return qs(ui::promptCount(promptCount())); }

QString MeterViewModel::creditEstimateExplanation() const {
  return qs(ui::creditEstimateExplanation(options_.locale));
}

LocalDate MeterViewModel::day() const { return meter_->calendar().dayOf(meter_->now()).addingDays(dayOffset_); }

void MeterViewModel::reselect() {
  const Calendar calendar = meter_->calendar();
  const LocalDate day = this->day();
  const bool dayMoved = day != shownDay_;
  shownDay_ = day;

  const auto& report = meter_->report();
  auto receipts = report ? report->receipts : std::make_shared<const std::vector<Receipt>>();
  DaySelection selection = selectDay(*receipts, calendar, day);
  bool estimates = false;
  for (const Receipt* r : selection.prompts) {
    if (r->provider == Provider::codex && codexCreditEstimate(*r)) {
      estimates = true;
      break;
    }
  }
  const int countBefore = prompts_.rowCount();
  const bool estimatesBefore = hasCreditEstimates_;
  prompts_.setCalendar(calendar);
  unattributed_.setCalendar(calendar);
  prompts_.setRows(receipts, std::move(selection.prompts));
  unattributed_.setRows(receipts, std::move(selection.unattributed));
  hasCreditEstimates_ = estimates;
  if (dayMoved) emit dayChanged();
  if (countBefore != prompts_.rowCount() || estimatesBefore != hasCreditEstimates_ || dayMoved) {
    emit contentChanged();
  }
}

void MeterViewModel::updateStatus() {
  const auto& report = meter_->report();
  const ImportReport* r = report ? &*report : nullptr;
  const QString error = meter_->error();
  const std::optional<std::string> errorText =
      error.isNull() ? std::nullopt : std::optional<std::string>(error.toStdString());
  const EmptyState empty = emptyState(r, errorText.has_value());
  const ImportStatus status = importStatus(r, errorText);

  const QString title = qs(empty.title);
  const QStringList lines = qsList(empty.providerLines);
  const QString shownError = status.error ? qs(*status.error) : QString();
  const QStringList missing = qsList(status.missing);
  if (title == emptyTitle_ && lines == providerLines_ && shownError == errorText_ &&
      status.importingOlder == importingOlder_ && missing == missingDetails_) {
    return;
  }
  emptyTitle_ = title;
  providerLines_ = lines;
  errorText_ = shownError;
  importingOlder_ = status.importingOlder;
  missingDetails_ = missing;
  emit statusChanged();
}

QVariantList MeterViewModel::planRows() const {
  QVariantList rows;
  for (Provider provider : kAllProviders) {
    QVariantMap row;
    row[QStringLiteral("provider")] = qs(std::string(rawValue(provider)));
    auto it = meter_->plans().find(provider);
    if (it != meter_->plans().end() && it->second.subscription) {
      row[QStringLiteral("title")] = qs(it->second.title);
      row[QStringLiteral("status")] = QString();
    } else {
      row[QStringLiteral("title")] = qs(std::string(title(provider)));
      row[QStringLiteral("status")] =
          it != meter_->plans().end() ? qs(it->second.title) : QStringLiteral("Checking…");
    }
    rows.append(row);
  }
  return rows;
}

void MeterViewModel::setShowUnattributed(bool show) {
  if (show == showUnattributed_) return;
  showUnattributed_ = show;
  emit showUnattributedChanged();
}

void MeterViewModel::setShowAccount(bool show) {
  if (show == showAccount_) return;
  showAccount_ = show;
  emit showAccountChanged();
}

void MeterViewModel::setShowCreditEstimateInfo(bool show) {
  if (show == showCreditEstimateInfo_) return;
  showCreditEstimateInfo_ = show;
  emit showCreditEstimateInfoChanged();
}

void MeterViewModel::previousDay() { moveDay(-1); }

void MeterViewModel::nextDay() {
  if (canGoForward()) moveDay(1);
}

// A day change closes every open row and the unattributed details, so a day
// is always entered with its rows closed.
void MeterViewModel::moveDay(int delta) {
  dayOffset_ += delta;
  expanded_.clear();
  technicalOpen_.clear();
  setShowUnattributed(false);
  reselect();
}

void MeterViewModel::popOut() {
  if (options_.popOut) options_.popOut(dayOffset_);
}

void MeterViewModel::togglePin() {
  if (!options_.setFloating) return;
  staysOnTop_ = !staysOnTop_;
  emit staysOnTopChanged();
  options_.setFloating(staysOnTop_);
}

void MeterViewModel::dismiss() {
  if (options_.dismiss) options_.dismiss();
}

void MeterViewModel::refresh() { meter_->refresh(); }

void MeterViewModel::checkPlans() { meter_->checkPlans(); }

DayReceiptsModel* MeterViewModel::modelHolding(const std::string& id) {
  if (prompts_.rowOf(id) >= 0) return &prompts_;
  if (unattributed_.rowOf(id) >= 0) return &unattributed_;
  return nullptr;
}

void MeterViewModel::toggleRow(const QString& receiptID) {
  const std::string id = receiptID.toStdString();
  DayReceiptsModel* model = modelHolding(id);
  if (!model) return;
  // The technical details open afresh closed each time their row opens.
  if (!expanded_.erase(id)) expanded_.insert(id);
  technicalOpen_.erase(id);
  model->openStateChanged(id);
}

void MeterViewModel::toggleTechnicalDetails(const QString& receiptID) {
  const std::string id = receiptID.toStdString();
  DayReceiptsModel* model = modelHolding(id);
  if (!model || !expanded_.count(id)) return;
  if (!technicalOpen_.erase(id)) technicalOpen_.insert(id);
  model->openStateChanged(id);
}

}  // namespace tq::ui
