/*
 * Turns the account connection's state into the texts and controls of one section, and decides
 * whether that section appears at all. Both functions depend only on their arguments, so the
 * caller has to ask again after each change of state.
 */
#include "ui/presentation/account_texts.h"

namespace tq::ui {

AccountSection accountSection(const AccountState& state) {
  using Action = AccountSection::Action;
  AccountSection section;
  if (!state.available) {
    // Nothing to connect to: say so rather than offer a sign-in that can
    // only fail.
    section.controls.push_back({Action::connect, "Connect account", false, false});
    section.message = "Tallyquill accounts are currently unavailable.";
    return section;
  }
  if (state.connected) {
    if (!state.status) {
      section.statusLine = "Connected to Tallyquill";
    } else if (!state.status->onboarded) {
      section.statusLine = "Finish setup in your web account to sync usage.";
    } else {
      section.statusLine = std::to_string(state.status->totalPrompts) + " prompts counted";
    }
    // Stays enabled while the connection is busy, since it only opens a page; disconnecting has to
    // wait.
    section.controls.push_back({Action::manageAccount, "Manage account", true, true});
    section.controls.push_back({Action::disconnect, "Disconnect", false, !state.busy});
  } else {
    // Stays in the row during a sign-in, where only the second control changes from creating an
    // account to cancelling.
    section.controls.push_back({Action::connect, "Connect account", false, !state.busy && !state.loading});
    if (state.waitingForBrowser) {
      section.waiting = "Sign in on the browser page that just opened.";
      section.controls.push_back({Action::cancelSignIn, "Cancel", false, true});
    } else {
      section.controls.push_back({Action::createAccount, "Create account", true, true});
    }
  }
  section.message = state.message;
  return section;
}

bool accountSectionShown(bool showAccount, const AccountState& state) {
  if (showAccount) return true;
  // A stored sign-in may still turn up: no card that would vanish again.
  if (!state.available || state.loading) return false;
  // Without a status the section shows, connected or not; it hides once the status says setup is
  // finished.
  return !state.status || !state.status->onboarded;
}

}  // namespace tq::ui
