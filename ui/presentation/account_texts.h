// The texts of the account section: what the link to the user's web account
// is doing, and the controls that fit its state. Plain C++, no locale: the
// prompt count is shown in plain digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tq::ui {

// What the section reads from the account connection.
struct AccountState {
  bool available = true;  // this build names an account service
  // The keyring is still being read at launch: whether a sign-in exists is
  // not known yet.
  bool loading = false;
  bool connected = false;
  // The service's answer, once one came: whether the account finished its
  // setup, and the prompts it counted.
  struct Status {
    bool onboarded = false;
    int64_t totalPrompts = 0;
  };
  std::optional<Status> status;
  bool busy = false;
  bool waitingForBrowser = false;
  std::optional<std::string> message;
};

struct AccountSection {
  enum class Action { connect, cancelSignIn, createAccount, manageAccount, disconnect };
  struct Control {
    Action action;
    std::string label;
    bool link = false;  // drawn as a link (opens the account page), else a button
    bool enabled = true;
  };

  // Connected only: "Connected to Tallyquill", "Finish setup in your web
  // account to sync usage." or "1234 prompts counted".
  std::optional<std::string> statusLine;
  // While a sign-in waits for the browser.
  std::optional<std::string> waiting;
  std::vector<Control> controls;  // one row, in order
  std::optional<std::string> message;  // verbatim, last
};

AccountSection accountSection(const AccountState& state);

// Whether the meter view shows the section: the user opened it, or the
// account needs attention (not connected, no status yet, setup unfinished).
// A build without an account service, or one still reading the keyring,
// shows it only when opened.
bool accountSectionShown(bool showAccount, const AccountState& state);

}  // namespace tq::ui
