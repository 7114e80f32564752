/*
 * Turns the state of the account connection into the strings and control maps that QML binds to.
 * The connection's signals and the view's toggle both lead into update(), which takes a snapshot
 * through state(), has the presentation layer make a section from it and emits changed() when the
 * visible result differs. Clicks come back through trigger() as action names, which are looked up
 * in the section made last.
 */
#include "ui/view/account_section_model.h"

#include <QVariantMap>

#include "ui/view/qt_text.h"

namespace tq::ui {

namespace {

// The names tie both directions together: update() puts them into the control maps and trigger()
// compares the incoming text with them.
const char* actionName(AccountSection::Action action) {
  switch (action) {
    case AccountSection::Action::connect: return "connect";
    case AccountSection::Action::cancelSignIn: return "cancelSignIn";
    case AccountSection::Action::createAccount: return "createAccount";
    case AccountSection::Action::manageAccount: return "manageAccount";
    case AccountSection::Action::disconnect: return "disconnect";
  }
  return "";
}

}  // namespace

AccountSectionModel::AccountSectionModel(AccountConnection* account, OpenLink openUrl, QObject* parent)
    : QObject(parent), account_(account), openUrl_(std::move(openUrl)) {
  // The link problem's text is not among the fields update() compares, so its signal is passed
  // straight on.
  connect(&linkProblem_, &LinkProblem::changed, this, &AccountSectionModel::changed);
  for (auto signal : {&AccountConnection::statusChanged, &AccountConnection::messageChanged,
                      &AccountConnection::connectedChanged, &AccountConnection::busyChanged,
                      &AccountConnection::waitingForBrowserChanged}) {
    connect(account_, signal, this, &AccountSectionModel::update);
  }
  connect(account_, &AccountConnection::tokenLoaded, this, &AccountSectionModel::update);
  // Fills the fields once, so a view reads the current state without waiting for a first signal.
  update();
}

AccountState AccountSectionModel::state() const {
  AccountState state;
  state.available = !account_->accountUrl().isEmpty();
  state.loading = account_->loadingToken();
  state.connected = account_->connected();
  if (const auto& status = account_->status()) state.status = AccountState::Status{status->onboarded, status->totalPrompts};
  state.busy = account_->busy();
  state.waitingForBrowser = account_->waitingForBrowser();
  // A null message leaves the field unset, while an empty but non-null one still counts as set.
  if (!account_->message().isNull()) state.message = account_->message().toStdString();
  return state;
}

void AccountSectionModel::setShowAccount(bool show) {
  if (show == showAccount_) return;
  showAccount_ = show;
  update();
}

void AccountSectionModel::update() {
  const AccountState now = state();
  // Stored before the comparison below, so trigger() works on the latest section even when
  // changed() is not emitted.
  section_ = accountSection(now);
  const bool shown = accountSectionShown(showAccount_, now);
  const QString statusLine = section_.statusLine ? qs(*section_.statusLine) : QString();
  const QString waiting = section_.waiting ? qs(*section_.waiting) : QString();
  const QString message = section_.message ? qs(*section_.message) : QString();
  QVariantList controls;
  for (const auto& control : section_.controls) {
    controls.append(QVariantMap{{QStringLiteral("action"), QString::fromLatin1(actionName(control.action))},
                                {QStringLiteral("label"), qs(control.label)},
                                {QStringLiteral("link"), control.link},
                                {QStringLiteral("enabled"), control.enabled}});
  }
  // A sync raises and lowers busy every quarter minute; the controls are
  // rebuilt (and lose keyboard focus) only when what they show changes.
  if (shown == shown_ && statusLine == statusLine_ && waiting == waiting_ && message == message_ &&
      controls == controls_) {
    return;
  }
  shown_ = shown;
  statusLine_ = statusLine;
  waiting_ = waiting;
  message_ = message;
  controls_ = controls;
  emit changed();
}

void AccountSectionModel::trigger(const QString& action) {
  for (const auto& control : section_.controls) {
    if (!control.enabled || action != QLatin1String(actionName(control.action))) continue;
    switch (control.action) {
      case AccountSection::Action::connect: account_->connectAccount(); break;
      case AccountSection::Action::cancelSignIn: account_->cancelSignIn(); break;
      case AccountSection::Action::disconnect: account_->disconnectAccount(); break;
      case AccountSection::Action::createAccount:
      case AccountSection::Action::manageAccount:
        linkProblem_.open(openUrl_, QUrl(account_->accountUrl()));
        break;
    }
    // If the call above emits a connected signal at once, update() replaces section_ and its
    // controls under this loop; leaving here means neither `control` nor the iterator is used
    // again.
    return;
  }
}

}  // namespace tq::ui
