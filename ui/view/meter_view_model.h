// The state of one meter view (the drop-down's or the panel's) and what it
// shows, derived from the shared Meter: the selected day, its prompts and
// unattributed usage, the day by project, the empty state, the import status, the plan rows, the
// account section and the billing editors.
// Two views share one Meter but never their view state. QML binds to the
// properties and calls the invokables; every text comes from the
// presentation layer. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include "app/meter.h"
#include "core/support/calendar.h"
#include "ui/view/account_section_model.h"
#include "ui/view/day_receipts_model.h"
#include "ui/view/link_problem.h"
#include "ui/view/usage_pages.h"

namespace tq::ui {

struct MeterViewOptions {
  // Present only in the drop-down: opens the floating panel at a day offset.
  std::function<void(int)> popOut;
  // Present only in the panel: pins it above other windows or unpins it.
  std::function<void(bool)> setFloating;
  // Present only in the drop-down: hides it (Escape).
  std::function<void()> dismiss;
  int dayOffset = 0;   // never positive
  std::string locale;  // ICU name; empty for the user's
  // Opens a link (usage pages, the account page); default: the desktop's
  // browser.
  OpenLink openUrl;
  // None: UsagePages::load on the application's settings.
  std::optional<UsagePages> usagePages;
};

class MeterViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(int dayOffset READ dayOffset NOTIFY dayChanged)
  Q_PROPERTY(QString dayTitle READ dayTitle NOTIFY dayChanged)
  Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY dayChanged)
  Q_PROPERTY(int promptCount READ promptCount NOTIFY contentChanged)
  Q_PROPERTY(QString promptCountText READ promptCountText NOTIFY contentChanged)
  Q_PROPERTY(bool hasCreditEstimates READ hasCreditEstimates NOTIFY contentChanged)
  Q_PROPERTY(QString creditEstimateExplanation READ creditEstimateExplanation CONSTANT)
  Q_PROPERTY(QObject* prompts READ prompts CONSTANT)
  Q_PROPERTY(QObject* unattributed READ unattributed CONSTANT)
  Q_PROPERTY(bool showUnattributed READ showUnattributed WRITE setShowUnattributed NOTIFY showUnattributedChanged)
  // The day's projects, most dollars first: name, prompts, dollars,
  // accessible (texts, project_texts.h).
  Q_PROPERTY(QVariantList byProject READ byProject NOTIFY byProjectChanged)
  Q_PROPERTY(QString byProjectTitle READ byProjectTitle CONSTANT)
  Q_PROPERTY(bool showByProject READ showByProject WRITE setShowByProject NOTIFY showByProjectChanged)
  Q_PROPERTY(bool showAccount READ showAccount WRITE setShowAccount NOTIFY showAccountChanged)
  Q_PROPERTY(bool showCreditEstimateInfo READ showCreditEstimateInfo WRITE setShowCreditEstimateInfo NOTIFY
                 showCreditEstimateInfoChanged)
  Q_PROPERTY(bool staysOnTop READ staysOnTop NOTIFY staysOnTopChanged)
  Q_PROPERTY(bool canPopOut READ canPopOut CONSTANT)
  Q_PROPERTY(bool canPin READ canPin CONSTANT)
  Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY statusChanged)
  Q_PROPERTY(QStringList providerLines READ providerLines NOTIFY statusChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY statusChanged)
  // The shown day's unpriced models; empty when all are priced.
  Q_PROPERTY(QString notPricedText READ notPricedText NOTIFY notPricedTextChanged)
  Q_PROPERTY(bool importingOlder READ importingOlder NOTIFY statusChanged)
  Q_PROPERTY(QStringList missingDetails READ missingDetails NOTIFY statusChanged)
  // Per provider: provider, title, status, usage, creditBalance,
  // monthlyCost, monthlyAction (texts, empty when not shown), editing, and
  // while editing the amount form (see amountForm in billing_texts.h).
  Q_PROPERTY(QVariantList planRows READ planRows NOTIFY planRowsChanged)
  Q_PROPERTY(QVariantMap plansTexts READ plansTexts CONSTANT)
  // For a while after a usage page could not be opened: why.
  Q_PROPERTY(QString usageLinkProblem READ usageLinkProblem NOTIFY usageLinkProblemChanged)
  Q_PROPERTY(QObject* account READ account CONSTANT)

 public:
  MeterViewModel(Meter* meter, MeterViewOptions options, QObject* parent = nullptr);

  int dayOffset() const { return dayOffset_; }
  QString dayTitle() const;
  bool canGoForward() const { return dayOffset_ < 0; }
  int promptCount() const { return prompts_.rowCount(); }
  QString promptCountText() const;
  bool hasCreditEstimates() const { return hasCreditEstimates_; }
  QString creditEstimateExplanation() const;
  DayReceiptsModel* prompts() { return &prompts_; }
  DayReceiptsModel* unattributed() { return &unattributed_; }
  bool showUnattributed() const { return showUnattributed_; }
  QVariantList byProject() const { return byProject_; }
  QString byProjectTitle() const;
  bool showByProject() const { return showByProject_; }
  bool showAccount() const { return showAccount_; }
  bool showCreditEstimateInfo() const { return showCreditEstimateInfo_; }
  bool staysOnTop() const { return staysOnTop_; }
  bool canPopOut() const { return static_cast<bool>(options_.popOut); }
  bool canPin() const { return static_cast<bool>(options_.setFloating); }
  QString emptyTitle() const { return emptyTitle_; }
  QStringList providerLines() const { return providerLines_; }
  QString errorText() const { return errorText_; }
  QString notPricedText() const { return notPricedText_; }
  bool importingOlder() const { return importingOlder_; }
  QStringList missingDetails() const { return missingDetails_; }
  QVariantList planRows() const { return planRows_; }
  QVariantMap plansTexts() const;
  QString usageLinkProblem() const { return usageLinkProblem_.text(); }
  AccountSectionModel* account() { return &account_; }

  void setShowUnattributed(bool show);
  void setShowByProject(bool show);
  void setShowAccount(bool show);
  void setShowCreditEstimateInfo(bool show);

  // The selected day in the Meter's calendar.
  LocalDate day() const;

  Q_INVOKABLE void previousDay();
  Q_INVOKABLE void nextDay();
  Q_INVOKABLE void popOut();
  Q_INVOKABLE void togglePin();
  Q_INVOKABLE void dismiss();
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void checkPlans();
  // A prompt row (or an unattributed one) opened or closed, by receipt id.
  Q_INVOKABLE void toggleRow(const QString& receiptID);
  Q_INVOKABLE void toggleTechnicalDetails(const QString& receiptID);
  // "codex" or "claude".
  Q_INVOKABLE void openUsagePage(const QString& provider);

  // Whether the amount form would save what it holds: BillingAmount takes
  // it in this view's locale and, unless `allowsZero`, it is above 0.
  Q_INVOKABLE bool amountIsValid(const QString& amount, const QString& currency, bool allowsZero) const;

  // One prompt's billing record, by receipt id. The charge form is open
  // between openChargeForm and a save or cancel; a save of an amount the
  // form would refuse does nothing and returns false.
  Q_INVOKABLE void confirmIncluded(const QString& receiptID);
  Q_INVOKABLE void clearPromptRecord(const QString& receiptID);
  Q_INVOKABLE void openChargeForm(const QString& receiptID);
  Q_INVOKABLE void cancelChargeForm(const QString& receiptID);
  Q_INVOKABLE bool saveCharge(const QString& receiptID, const QString& amount, const QString& currency);

  // The monthly cost of a provider's recognised plan, by provider.
  Q_INVOKABLE void openMonthlyForm(const QString& provider);
  Q_INVOKABLE void cancelMonthlyForm();
  Q_INVOKABLE bool saveMonthly(const QString& provider, const QString& amount, const QString& currency);
  Q_INVOKABLE void clearMonthly(const QString& provider);

 signals:
  void dayChanged();
  void contentChanged();
  void showUnattributedChanged();
  void byProjectChanged();
  void showByProjectChanged();
  void showAccountChanged();
  void showCreditEstimateInfoChanged();
  void staysOnTopChanged();
  void statusChanged();
  void notPricedTextChanged();
  void planRowsChanged();
  void usageLinkProblemChanged();

 private:
  void moveDay(int delta);
  void reselect();
  void updateStatus();
  DayReceiptsModel* modelHolding(const std::string& id);
  DayReceiptsModel* promptHolding(const std::string& id);
  void updatePlanRows();
  std::optional<std::string> monthlyKey(Provider provider) const;
  std::optional<BillingAmount> parseAmount(const QString& amount, const QString& currency, bool allowsZero) const;

  Meter* meter_;
  MeterViewOptions options_;
  int dayOffset_ = 0;
  RowIDs expanded_;
  RowIDs technicalOpen_;
  RowIDs editingCharge_;
  std::optional<Provider> editingMonthly_;
  std::string parseLocale_;  // the locale name BillingAmount reads typed amounts in
  UsagePages usagePages_;
  LinkProblem usageLinkProblem_;
  AccountSectionModel account_;
  QVariantList planRows_;
  bool showUnattributed_ = false;
  bool showByProject_ = false;
  bool showAccount_ = false;
  bool showCreditEstimateInfo_ = false;
  bool staysOnTop_ = true;

  DayReceiptsModel prompts_;
  DayReceiptsModel unattributed_;
  LocalDate shownDay_;
  bool hasCreditEstimates_ = false;
  QVariantList byProject_;
  QString emptyTitle_;
  QStringList providerLines_;
  QString errorText_;
  QString notPricedText_;
  bool importingOlder_ = false;
  QStringList missingDetails_;
};

}  // namespace tq::ui
