/*
 * Turns the shared Meter's report, plans and billing records into the texts and rows one view
 * binds to, and carries the user's actions back. Meter signals lead to three rebuilds, reselect,
 * updateStatus and updatePlanRows; they compute their values anew and signal property changes only
 * where something they compare differs. Billing edits go the other way: they are written to the
 * BillingRecords and come back through its change signals. The sets of open rows, technical
 * details and charge forms are shared by pointer with both list models, so a change to them needs
 * an openStateChanged or a reselect after it.
 */
#include "ui/view/meter_view_model.h"

#include <QSettings>
#include <QVariantMap>

#include <unicode/locid.h>

#include "core/plans/usage_reading.h"
#include "core/pricing/codex_credit_estimate.h"
#include "ui/presentation/billing_texts.h"
#include "ui/presentation/meter_texts.h"
#include "ui/presentation/plan_texts.h"
#include "ui/presentation/project_texts.h"
#include "ui/view/amount_form.h"
#include "ui/view/day_selection.h"
#include "ui/view/qt_text.h"

namespace tq::ui {

namespace {


// Links open in the desktop's browser unless the options say otherwise; a
// failure that comes after this view is gone is dropped.
MeterViewOptions withBrowser(MeterViewOptions options, const QObject* context) {
  if (!options.openUrl) options.openUrl = browserOpener(context);
  return options;
}

// Read once, at construction: an existing view does not follow a later change of the settings.
UsagePages usagePagesOf(const MeterViewOptions& options) {
  if (options.usagePages) return *options.usagePages;
  const QSettings settings;
  return UsagePages::load(&settings);
}

// An absent text becomes a null QString, which Qt compares as equal to an empty one.
QString optionalText(const std::optional<std::string>& text) { return text ? qs(*text) : QString(); }

// The keys are the names QML reads from each row. The rows are plain values, so reselect can
// compare a whole list with the last one by content.
QVariantList projectRows(const std::vector<ProjectTotal>& totals) {
  QVariantList rows;
  rows.reserve(static_cast<qsizetype>(totals.size()));
  for (const ProjectTotal& t : totals) {
    rows.append(QVariantMap{{QStringLiteral("name"), qs(t.name)},
                            {QStringLiteral("prompts"), qs(t.prompts)},
                            {QStringLiteral("dollars"), qs(t.dollars)},
                            {QStringLiteral("accessible"), qs(t.accessibilityLabel)}});
  }
  return rows;
}

}  // namespace

// Members initialise in declaration order, so options_ must stay declared ahead of dayOffset_,
// parseLocale_, usagePages_, account_ and the two models, which all read it. `meter` is
// dereferenced here and kept as a raw pointer: it must not be null and must live as long as the
// view uses it. A positive start offset is cut to 0, so 3 becomes 0 while -2 stays.
MeterViewModel::MeterViewModel(Meter* meter, MeterViewOptions options, QObject* parent)
    : QObject(parent),
      meter_(meter),
      options_(withBrowser(std::move(options), this)),
      dayOffset_(std::min(options_.dayOffset, 0)),
      // BillingAmount reads an empty name as the root locale, whose
      // separator is "."; the user's own is the process default.
      parseLocale_(options_.locale.empty() ? std::string(icu::Locale::getDefault().getName()) : options_.locale),
      usagePages_(usagePagesOf(options_)),
      account_(&meter->account(), options_.openUrl),
      prompts_(&meter->billing(), options_.locale),
      unattributed_(&meter->billing(), options_.locale) {
  connect(&usageLinkProblem_, &LinkProblem::changed, this, &MeterViewModel::usageLinkProblemChanged);
  // Both models point at the same three sets, in which receipt ids tell the rows apart. The sets
  // are declared before the models and so destroyed after them, which keeps these pointers good.
  prompts_.setExpanded(&expanded_, &technicalOpen_, &editingCharge_);
  unattributed_.setExpanded(&expanded_, &technicalOpen_, &editingCharge_);
  // A new report always comes with a new now, signalled after it: the day
  // is picked again once, with both.
  connect(meter_, &Meter::nowChanged, this, &MeterViewModel::reselect);
  connect(meter_, &Meter::reportChanged, this, &MeterViewModel::updateStatus);
  connect(meter_, &Meter::errorChanged, this, &MeterViewModel::updateStatus);
  connect(meter_, &Meter::plansChanged, this, &MeterViewModel::updatePlanRows);
  // Window labels lapse when their window resets, as of the Meter's now.
  connect(meter_, &Meter::nowChanged, this, &MeterViewModel::updatePlanRows);
  connect(&meter_->billing(), &BillingRecords::monthlyChanged, this, &MeterViewModel::updatePlanRows);
  // A billing record does not change which receipts belong to the day, so the models are only told
  // that outcomes changed and no reselect is needed.
  connect(&meter_->billing(), &BillingRecords::promptsChanged, this, [this] {
    prompts_.outcomesChanged();
    unattributed_.outcomesChanged();
  });
  // The connections report only later changes, so the first state is computed here.
  reselect();
  updateStatus();
  updatePlanRows();
}

// The ui:: is needed: inside the class the plain name would find this member instead of the
// presentation function.
QString MeterViewModel::dayTitle() const { return qs(ui::dayTitle(dayOffset_, shownDay_, options_.locale)); }

QString MeterViewModel::promptCountText() const { return qs(ui::promptCount(promptCount())); }

QString MeterViewModel::byProjectTitle() const { return qs(ByProjectTexts().title); }

QString MeterViewModel::creditEstimateExplanation() const {
  return qs(ui::creditEstimateExplanation(options_.locale));
}

// Counted from the Meter's now: with now on 10 May, offset -1 gives 9 May, and 10 May once now has
// reached the 11th.
LocalDate MeterViewModel::day() const { return meter_->calendar().dayOf(meter_->now()).addingDays(dayOffset_); }

void MeterViewModel::reselect() {
  const Calendar calendar = meter_->calendar();
  const LocalDate day = this->day();
  // Compares dates rather than offsets, because the day also moves when now passes midnight while
  // dayOffset_ stays the same.
  const bool dayMoved = day != shownDay_;
  shownDay_ = day;

  const auto& report = meter_->report();
  // Without a report an empty list stands in, so the steps below need no special case. The shared
  // pointer keeps the receipts alive through this call and goes to the models together with the
  // pointers selected from them.
  auto receipts = report ? report->receipts : std::make_shared<const std::vector<Receipt>>();
  DaySelection selection = selectDay(*receipts, calendar, day);
  bool estimates = false;
  for (const Receipt* r : selection.prompts) {
    // One Codex prompt with an estimate settles it. Unattributed usage is not looked at, so an
    // estimate found only there leaves the flag false.
    if (r->provider == Provider::codex && codexCreditEstimate(*r)) {
      estimates = true;
      break;
    }
  }
  // Projects are named among all of the day's folders, so that a row's
  // details and the group agree. The group sums the prompt log: usage
  // without a prompt has its own group.
  std::vector<const Receipt*> all = selection.prompts;
  all.insert(all.end(), selection.unattributed.begin(), selection.unattributed.end());
  ProjectNames names = dayProjectNames(all);
  const QVariantList byProject = projectRows(dayByProject(selection.prompts, names, options_.locale));
  // The tally takes in unattributed usage as well, so an unpriced model used only there still
  // reaches the line, although the project group leaves that usage out.
  ModelTally tally;
  for (const Receipt* r : all) tally.add(*r);
  const QString notPriced = optionalText(notPricedLine(tally, options_.locale));
  // Taken before the models are refilled, since the prompt count is read straight from the model.
  const int countBefore = prompts_.rowCount();
  const bool estimatesBefore = hasCreditEstimates_;
  prompts_.setCalendar(calendar);
  unattributed_.setCalendar(calendar);
  // Names and calendar go in ahead of the rows, so new rows are not set while a model still holds
  // the previous day's names. `names` is moved away in the second call and must not be read after
  // it.
  prompts_.setProjectNames(names);
  unattributed_.setProjectNames(std::move(names));
  // The selection is given up here, so whatever reads it, such as the estimate check and the
  // project group, has to come earlier.
  prompts_.setRows(receipts, std::move(selection.prompts));
  unattributed_.setRows(receipts, std::move(selection.unattributed));
  hasCreditEstimates_ = estimates;
  if (byProject != byProject_) {
    byProject_ = byProject;
    emit byProjectChanged();
  }
  if (dayMoved) emit dayChanged();
  if (notPriced != notPricedText_) {
    notPricedText_ = notPriced;
    emit notPricedTextChanged();
  }
  // Covers only the count, the estimate flag and the day: a refresh that goes from 4 prompts to 4
  // on the same day stays silent here, while moving between two days with 4 each does signal.
  if (countBefore != prompts_.rowCount() || estimatesBefore != hasCreditEstimates_ || dayMoved) {
    emit contentChanged();
  }
}

void MeterViewModel::updateStatus() {
  const auto& report = meter_->report();
  const ImportReport* r = report ? &*report : nullptr;
  const QString error = meter_->error();
  // Only a null string means no error; one that is empty but not null still counts as an error.
  const std::optional<std::string> errorText =
      error.isNull() ? std::nullopt : std::optional<std::string>(error.toStdString());
  const EmptyState empty = emptyState(r, errorText.has_value());
  const ImportStatus status = importStatus(r, errorText);

  const QString title = qs(empty.title);
  const QStringList lines = qsList(empty.providerLines);
  const QString shownError = status.error ? qs(*status.error) : QString();
  const QStringList missing = qsList(status.missing);
  // These five values share one signal, so they are compared together and all stored before it
  // goes out.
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

QVariantMap MeterViewModel::plansTexts() const {
  const PlansSectionTexts texts;
  return {{QStringLiteral("title"), qs(texts.title)},
          {QStringLiteral("refreshHelp"), qs(texts.refreshHelp)},
          {QStringLiteral("unverifiedNote"), qs(texts.unverifiedNote)},
          {QStringLiteral("codexUsageLink"), qs(texts.codexUsageLink)},
          {QStringLiteral("claudeUsageLink"), qs(texts.claudeUsageLink)},
          {QStringLiteral("usageHelp"), qs(texts.usageHelp)}};
}

// Empty when the Meter has no status for the provider or the status names no subscription.
// Opening, saving and clearing a monthly cost all stop in that case, so a cost is not stored
// without a plan to belong to.
std::optional<std::string> MeterViewModel::monthlyKey(Provider provider) const {
  auto it = meter_->plans().find(provider);
  if (it == meter_->plans().end() || !it->second.subscription) return std::nullopt;
  return BillingRecords::monthlyKey(provider, *it->second.subscription);
}

// The rows are rebuilt only when their texts change, so that an open monthly
// form keeps what the user typed across refreshes.
void MeterViewModel::updatePlanRows() {
  const double nowUnix = unixFromInstant(meter_->now());
  // A plan that is no longer recognised has no cost to edit.
  if (editingMonthly_ && !monthlyKey(*editingMonthly_)) editingMonthly_.reset();
  QVariantList rows;
  // Each provider gets a row, even one without a status: its facts then stay empty and planRow
  // picks the texts for that.
  for (Provider provider : kAllProviders) {
    std::optional<PlanFacts> facts;
    if (auto it = meter_->plans().find(provider); it != meter_->plans().end()) {
      const plans::Status& status = it->second;
      facts = PlanFacts{status.title, status.subscription, {}, std::nullopt};
      if (status.codexUsage) {
        // parseLocale_ and not options_.locale, as the latter may be empty to mean the user's own.
        for (const auto& window : status.codexUsage->windows) facts->windowLabels.push_back(window.label(nowUnix, parseLocale_));
        facts->creditBalance = status.codexUsage->creditBalance;
      }
      // Claude Code's tool tells no usage: its windows are the latest
      // reading its status line left, with the reading's age once it is old.
      if (provider == Provider::claude) {
        // Looked up again on each rebuild, and so whenever the Meter's now changes; without a
        // reading the row simply gets no labels from here.
        if (auto reading = plans::readUsageReading(plans::usageReadingPath(meter_->usageReadings(), Provider::claude))) {
          for (std::string& label : plans::usageReadingLabels(*reading, nowUnix, parseLocale_)) {
            facts->windowLabels.push_back(std::move(label));
          }
        }
      }
    }
    // No entry and a stored zero differ: zero is a cost the user may save, and then the form is
    // built as one with an existing amount.
    std::optional<BillingAmount> monthly;
    if (auto key = monthlyKey(provider)) {
      if (auto it = meter_->billing().monthly().find(*key); it != meter_->billing().monthly().end()) monthly = it->second;
    }
    const PlanRow row = planRow(provider, facts, monthly, options_.locale);
    QVariantMap entry{{QStringLiteral("provider"), qs(rawValue(provider))},
                      {QStringLiteral("title"), qs(row.title)},
                      {QStringLiteral("status"), optionalText(row.status)},
                      {QStringLiteral("usage"), optionalText(row.usage)},
                      {QStringLiteral("creditBalance"), optionalText(row.creditBalance)},
                      {QStringLiteral("monthlyCost"), optionalText(row.monthlyCost)},
                      {QStringLiteral("monthlyAction"), optionalText(row.monthlyAction)},
                      {QStringLiteral("editing"), editingMonthly_ == provider}};
    // An empty editingMonthly_ equals no provider, and it holds one provider at a time, so at most
    // one row carries a form.
    if (editingMonthly_ == provider) {
      entry.insert(QStringLiteral("form"),
                   amountFormMap(amountForm(true, monthly.has_value()), amountFields(monthly, options_.locale)));
    }
    rows.append(entry);
  }
  if (rows == planRows_) return;
  planRows_ = rows;
  emit planRowsChanged();
}

// Like the setters below, returns early on an unchanged value, so that writing the same value back
// from QML sets off no further signal.
void MeterViewModel::setShowUnattributed(bool show) {
  if (show == showUnattributed_) return;
  showUnattributed_ = show;
  emit showUnattributedChanged();
}

void MeterViewModel::setShowByProject(bool show) {
  if (show == showByProject_) return;
  showByProject_ = show;
  emit showByProjectChanged();
}

void MeterViewModel::setShowAccount(bool show) {
  if (show == showAccount_) return;
  showAccount_ = show;
  // The account section is switched before the signal, so whoever reacts to showAccountChanged
  // finds it up to date.
  account_.setShowAccount(show);
  emit showAccountChanged();
}

void MeterViewModel::setShowCreditEstimateInfo(bool show) {
  if (show == showCreditEstimateInfo_) return;
  showCreditEstimateInfo_ = show;
  emit showCreditEstimateInfoChanged();
}

void MeterViewModel::previousDay() { moveDay(-1); }

// Keeps dayOffset_ from going above 0: from -1 one step reaches 0, today, and a further call does
// nothing.
void MeterViewModel::nextDay() {
  if (canGoForward()) moveDay(1);
}

// A day change closes every open row, the unattributed details and the
// projects, so a day is always entered with everything closed.
void MeterViewModel::moveDay(int delta) {
  dayOffset_ += delta;
  // Emptied before reselect refills the models, so the rows need no openStateChanged one by one.
  // An open monthly form stays, as it belongs to a plan and not to a day.
  expanded_.clear();
  technicalOpen_.clear();
  editingCharge_.clear();
  setShowUnattributed(false);
  setShowByProject(false);
  reselect();
}

void MeterViewModel::popOut() {
  if (options_.popOut) options_.popOut(dayOffset_);
}

void MeterViewModel::togglePin() {
  if (!options_.setFloating) return;
  // staysOnTop_ starts out true, so the first call passes false and unpins the panel.
  staysOnTop_ = !staysOnTop_;
  emit staysOnTopChanged();
  options_.setFloating(staysOnTop_);
}

void MeterViewModel::dismiss() {
  if (options_.dismiss) options_.dismiss();
}

// Only passes the request on; results arrive through the Meter signals connected in the
// constructor.
void MeterViewModel::refresh() { meter_->refresh(); }

void MeterViewModel::checkPlans() { meter_->checkPlans(); }

// Null when neither list of the shown day has the id, and the callers then ignore the action.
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
  // A charge form does not outlast its row: closing the row drops it, and reopening the row does
  // not bring it back.
  editingCharge_.erase(id);
  model->openStateChanged(id);
}

void MeterViewModel::toggleTechnicalDetails(const QString& receiptID) {
  const std::string id = receiptID.toStdString();
  DayReceiptsModel* model = modelHolding(id);
  // Details can be toggled only inside an open row, so technicalOpen_ gains no id that is missing
  // from expanded_.
  if (!model || !expanded_.count(id)) return;
  // erase returns how many ids it removed: 1 means the details were open and are now closed, 0
  // that they were closed and have to be inserted.
  if (!technicalOpen_.erase(id)) technicalOpen_.insert(id);
  model->openStateChanged(id);
}

void MeterViewModel::openUsagePage(const QString& provider) {
  const auto which = providerFromRawValue(provider.toStdString());
  if (!which) return;
  const QUrl url = usagePages_.usagePage(*which);
  // usagePage gives an empty URL for a host it does not accept; nothing is opened then and no
  // problem line appears.
  if (!url.isEmpty()) usageLinkProblem_.open(options_.openUrl, url);
}

// amountIsValid and both saves go through here, so the form's check and the save agree. A zero
// amount passes for a monthly cost but not for a prompt's extra charge.
std::optional<BillingAmount> MeterViewModel::parseAmount(const QString& amount, const QString& currency,
                                                         bool allowsZero) const {
  auto parsed = BillingAmount::parse(amount.toStdString(), currency.toStdString(), parseLocale_);
  if (!parsed || (!allowsZero && parsed->value.isZero())) return std::nullopt;
  return parsed;
}

bool MeterViewModel::amountIsValid(const QString& amount, const QString& currency, bool allowsZero) const {
  return parseAmount(amount, currency, allowsZero).has_value();
}

// Records go to the BillingRecords, whose change signal refreshes every
// view's badges and menus. Only a prompt of the shown day can be recorded:
// usage without a prompt has no billing editor.
DayReceiptsModel* MeterViewModel::promptHolding(const std::string& id) {
  return prompts_.rowOf(id) >= 0 ? &prompts_ : nullptr;
}

void MeterViewModel::confirmIncluded(const QString& receiptID) {
  const std::string id = receiptID.toStdString();
  if (!promptHolding(id)) return;
  meter_->billing().setPrompt(PromptOutcome::included(), id);
}

void MeterViewModel::clearPromptRecord(const QString& receiptID) {
  const std::string id = receiptID.toStdString();
  if (!promptHolding(id)) return;
  meter_->billing().setPrompt(std::nullopt, id);
}

void MeterViewModel::openChargeForm(const QString& receiptID) {
  const std::string id = receiptID.toStdString();
  DayReceiptsModel* model = promptHolding(id);
  // The insert stands last so that a refused call leaves the set alone; its `second` is false when
  // the form is already open, which spares the row a needless update.
  if (!model || !expanded_.count(id) || !editingCharge_.insert(id).second) return;
  model->openStateChanged(id);
}

void MeterViewModel::cancelChargeForm(const QString& receiptID) {
  const std::string id = receiptID.toStdString();
  DayReceiptsModel* model = promptHolding(id);
  if (!model || !editingCharge_.erase(id)) return;
  model->openStateChanged(id);
}

bool MeterViewModel::saveCharge(const QString& receiptID, const QString& amount, const QString& currency) {
  const std::string id = receiptID.toStdString();
  DayReceiptsModel* model = promptHolding(id);
  auto parsed = parseAmount(amount, currency, false);
  // Checked before anything changes, so a refused amount leaves the form open.
  if (!model || !parsed) return false;
  // Closed before the record is written: setPrompt can signal a change that refreshes the rows,
  // and these should already find the form gone.
  editingCharge_.erase(id);
  meter_->billing().setPrompt(PromptOutcome::extra(std::move(*parsed)), id);
  model->openStateChanged(id);
  return true;
}

void MeterViewModel::openMonthlyForm(const QString& provider) {
  const auto which = providerFromRawValue(provider.toStdString());
  if (!which || !monthlyKey(*which)) return;
  // Replaces whichever provider was being edited, so opening one form closes the other.
  editingMonthly_ = which;
  updatePlanRows();
}

void MeterViewModel::cancelMonthlyForm() {
  editingMonthly_.reset();
  updatePlanRows();
}

bool MeterViewModel::saveMonthly(const QString& provider, const QString& amount, const QString& currency) {
  const auto which = providerFromRawValue(provider.toStdString());
  const auto key = which ? monthlyKey(*which) : std::nullopt;
  auto parsed = parseAmount(amount, currency, true);
  if (!key || !parsed) return false;
  // setMonthly takes the whole set of costs, so one entry is changed in a copy and the other
  // plans' costs go back untouched.
  MonthlyCosts monthly = meter_->billing().monthly();
  monthly.insert_or_assign(*key, std::move(*parsed));
  // Reset first, so that the rebuild setMonthly sets off already leaves the form out.
  editingMonthly_.reset();
  meter_->billing().setMonthly(std::move(monthly));  // rebuilds the rows
  return true;
}

void MeterViewModel::clearMonthly(const QString& provider) {
  const auto which = providerFromRawValue(provider.toStdString());
  const auto key = which ? monthlyKey(*which) : std::nullopt;
  if (!key) return;
  MonthlyCosts monthly = meter_->billing().monthly();
  monthly.erase(*key);
  editingMonthly_.reset();
  meter_->billing().setMonthly(std::move(monthly));
}

}  // namespace tq::ui
