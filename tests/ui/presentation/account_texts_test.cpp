/*
 * Pins down how an AccountState becomes the text and buttons of the account section, and when that
 * section is shown. The tests fill in a state by hand, pass it to accountSection and compare the
 * status line, waiting text, message and controls. Visibility is a separate question, put to
 * accountSectionShown with the same kind of state.
 */
#include "ui/presentation/account_texts.h"

#include <gtest/gtest.h>

namespace tq::ui {
namespace {

using Action = AccountSection::Action;

// Reduces the controls to label and enabled pairs in section order, so one comparison checks
// wording, order, count and state. Action and link are dropped here and need their own checks.
std::vector<std::pair<std::string, bool>> controls(const AccountSection& section) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& c : section.controls) out.emplace_back(c.label, c.enabled);
  return out;
}

TEST(AccountTexts, StatusLineFollowsTheAccountsSetup) {
  struct Case {
    std::optional<AccountState::Status> status;
    const char* expected;
  };
  // Status holds the onboarded flag first, then the prompt count. {false, 12} gives the setup hint
  // and leaves out the 12, while {true, 0} still prints a count, so zero is not treated as
  // missing.
  const Case cases[] = {
      {std::nullopt, "Connected to Tallyquill"},
      {AccountState::Status{false, 12}, "Finish setup in your web account to sync usage."},
      {AccountState::Status{true, 1234}, "1234 prompts counted"},
      {AccountState::Status{true, 0}, "0 prompts counted"},
  };
  for (const Case& c : cases) {
    AccountState state;
    state.connected = true;
    state.status = c.status;
    const AccountSection section = accountSection(state);
    EXPECT_EQ(section.statusLine, c.expected);
    EXPECT_EQ(controls(section), (std::vector<std::pair<std::string, bool>>{{"Manage account", true},
                                                                           {"Disconnect", true}}));
    EXPECT_TRUE(section.controls[0].link);
    EXPECT_FALSE(section.controls[1].link);
  }
}

TEST(AccountTexts, ConnectAndDisconnectAreDisabledWhileBusy) {
  AccountState state;
  state.busy = true;
  state.message = "Usage hasn\u2019t synced yet. Tallyquill will retry.";
  AccountSection section = accountSection(state);
  EXPECT_FALSE(section.statusLine);
  EXPECT_EQ(controls(section),
            (std::vector<std::pair<std::string, bool>>{{"Connect account", false}, {"Create account", true}}));
  EXPECT_EQ(section.message, state.message);

  // Waiting for the browser: the sign-in can be called off.
  state.waitingForBrowser = true;
  // Cleared so that the empty message expected below shows that the browser prompt goes into
  // waiting, not into message.
  state.message.reset();
  section = accountSection(state);
  EXPECT_EQ(section.waiting, "Sign in on the browser page that just opened.");
  EXPECT_EQ(controls(section), (std::vector<std::pair<std::string, bool>>{{"Connect account", false}, {"Cancel", true}}));
  EXPECT_EQ(section.controls[1].action, Action::cancelSignIn);
  EXPECT_FALSE(section.message);

  // Starting over also clears waitingForBrowser, so the disabled Disconnect comes from busy alone.
  state = {};
  state.connected = true;
  state.busy = true;
  EXPECT_FALSE(accountSection(state).controls[1].enabled);  // Disconnect
}

TEST(AccountTexts, WithoutAServiceTheSectionSaysSoAndWaitsToBeOpened) {
  AccountState state;
  state.available = false;
  const AccountSection section = accountSection(state);
  EXPECT_EQ(controls(section), (std::vector<std::pair<std::string, bool>>{{"Connect account", false}}));
  EXPECT_EQ(section.message, "Tallyquill accounts are currently unavailable.");
  // A first argument of true shows the section even here; with false the missing service hides it.
  EXPECT_FALSE(accountSectionShown(false, state));
  EXPECT_TRUE(accountSectionShown(true, state));
}

// One state is changed step by step, so order matters: status must be assigned before onboarded is
// set through it.
TEST(AccountTexts, SectionShowsUntilTheAccountIsSetUp) {
  AccountState state;
  state.loading = true;  // the keyring may still hold a sign-in
  EXPECT_FALSE(accountSectionShown(false, state));
  EXPECT_TRUE(accountSectionShown(true, state));
  EXPECT_FALSE(accountSection(state).controls[0].enabled);
  state.loading = false;
  EXPECT_TRUE(accountSectionShown(false, state));  // not connected
  state.connected = true;
  EXPECT_TRUE(accountSectionShown(false, state));  // no status yet
  state.status = AccountState::Status{false, 0};
  EXPECT_TRUE(accountSectionShown(false, state));
  state.status->onboarded = true;
  EXPECT_FALSE(accountSectionShown(false, state));
  EXPECT_TRUE(accountSectionShown(true, state));
}

}  // namespace
}  // namespace tq::ui
