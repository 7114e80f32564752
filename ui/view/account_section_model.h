// The account section of one meter view: what the shared account connection
// is doing, in the texts of the presentation layer, and the controls that
// act on it. Whether the section shows follows the view's own "Account"
// toggle and the account's state. Main thread only.
#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include "app/account_connection.h"
#include "ui/presentation/account_texts.h"
#include "ui/view/link_problem.h"

namespace tq::ui {

class AccountSectionModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
  Q_PROPERTY(QString waiting READ waiting NOTIFY changed)
  // [{action: "connect"|"cancelSignIn"|"createAccount"|"manageAccount"|
  //   "disconnect", label, link, enabled}], in the row's order.
  Q_PROPERTY(QVariantList controls READ controls NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  // For a while after the account page could not be opened: why.
  Q_PROPERTY(QString linkProblem READ linkProblem NOTIFY changed)

 public:
  // `account` must outlive this model; `openUrl` opens the account page.
  AccountSectionModel(AccountConnection* account, OpenLink openUrl, QObject* parent = nullptr);

  bool shown() const { return shown_; }
  QString statusLine() const { return statusLine_; }
  QString waiting() const { return waiting_; }
  QVariantList controls() const { return controls_; }
  QString message() const { return message_; }
  QString linkProblem() const { return linkProblem_.text(); }

  // The view's "Account" toggle.
  void setShowAccount(bool show);

  // Runs a control's action; an action the section does not offer right now
  // (a disabled or hidden control) does nothing.
  Q_INVOKABLE void trigger(const QString& action);

 signals:
  void changed();

 private:
  AccountState state() const;
  void update();

  AccountConnection* account_;
  OpenLink openUrl_;
  LinkProblem linkProblem_;
  bool showAccount_ = false;
  AccountSection section_;

  bool shown_ = false;
  QString statusLine_;
  QString waiting_;
  QVariantList controls_;
  QString message_;
};

}  // namespace tq::ui
