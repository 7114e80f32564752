// The state of one meter view (the drop-down's or the panel's) and what it
// shows, derived from the shared Meter: the selected day, its prompts and
// unattributed usage, the empty state, the import status and the plan rows.
// Two views share one Meter but never their view state. QML binds to the
// properties and calls the invokables; every text comes from the
// presentation layer. Main thread only.
#pragma once

#include <functional>
#include <set>
#include <string>

#include <QObject>
#include <QStringList>
#include <QVariantList>

#include "app/meter.h"
#include "core/support/calendar.h"
#include "ui/view/day_receipts_model.h"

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
  Q_PROPERTY(bool showAccount READ showAccount WRITE setShowAccount NOTIFY showAccountChanged)
  Q_PROPERTY(bool showCreditEstimateInfo READ showCreditEstimateInfo WRITE setShowCreditEstimateInfo NOTIFY
                 showCreditEstimateInfoChanged)
  Q_PROPERTY(bool staysOnTop READ staysOnTop NOTIFY staysOnTopChanged)
  Q_PROPERTY(bool canPopOut READ canPopOut CONSTANT)
  Q_PROPERTY(bool canPin READ canPin CONSTANT)
  Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY statusChanged)
  Q_PROPERTY(QStringList providerLines READ providerLines NOTIFY statusChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY statusChanged)
  Q_PROPERTY(bool importingOlder READ importingOlder NOTIFY statusChanged)
  Q_PROPERTY(QStringList missingDetails READ missingDetails NOTIFY statusChanged)
  Q_PROPERTY(QVariantList planRows READ planRows NOTIFY planRowsChanged)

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
  bool showAccount() const { return showAccount_; }
  bool showCreditEstimateInfo() const { return showCreditEstimateInfo_; }
  bool staysOnTop() const { return staysOnTop_; }
  bool canPopOut() const { return static_cast<bool>(options_.popOut); }
  bool canPin() const { return static_cast<bool>(options_.setFloating); }
  QString emptyTitle() const { return emptyTitle_; }
  QStringList providerLines() const { return providerLines_; }
  QString errorText() const { return errorText_; }
  bool importingOlder() const { return importingOlder_; }
  QStringList missingDetails() const { return missingDetails_; }
  QVariantList planRows() const;

  void setShowUnattributed(bool show);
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

 signals:
  void dayChanged();
  void contentChanged();
  void showUnattributedChanged();
  void showAccountChanged();
  void showCreditEstimateInfoChanged();
  void staysOnTopChanged();
  void statusChanged();
  void planRowsChanged();

 private:
  void moveDay(int delta);
  void reselect();
  void updateStatus();
  DayReceiptsModel* modelHolding(const std::string& id);

  Meter* meter_;
  MeterViewOptions options_;
  int dayOffset_ = 0;
  std::set<std::string> expanded_;
  std::set<std::string> technicalOpen_;
  bool showUnattributed_ = false;
  bool showAccount_ = false;
  bool showCreditEstimateInfo_ = false;
  bool staysOnTop_ = true;

  DayReceiptsModel prompts_;
  DayReceiptsModel unattributed_;
  LocalDate shownDay_;
  bool hasCreditEstimates_ = false;
  QString emptyTitle_;
  QStringList providerLines_;
  QString errorText_;
  bool importingOlder_ = false;
  QStringList missingDetails_;
};

}  // namespace tq::ui
