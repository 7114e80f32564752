// The web account as the tray application has it, without a display. The
// sign-in is read from the desktop keyring (never prompting: a locked or
// missing keyring reads as no sign-in); then the service is asked for the
// account's status, or the sign-in is revoked. Both wait for an exchange
// the tray may have under way (the account lock), so a refresh here never
// crosses one there, and a sign-out here is the tray's too.
#include "app/account_command.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "app/secret_store.h"

namespace tq {

namespace {

// The command's own event loop, turned until `done`; nothing else runs one.
void waitUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  while (!done()) loop.processEvents(QEventLoop::WaitForMoreEvents);
}

void printNotConnected(const AccountCommandOptions& options) {
  std::fputs("No account connected.\n", options.out);
  if (SecretStore::keyringState() != SecretStore::KeyringState::unlocked) {
    std::fputs("tallyquill: note: the desktop keyring is locked or not running, so a stored sign-in cannot be read.\n",
               options.err);
  }
}

// A sign-out (asked for, or found expired by the service) deletes the
// keyring item from the event loop; the process must not end before it has.
int finish(const AccountCommandOptions& options, const AccountConnection& account, int status) {
  waitUntil([&] { return account.keyringIdle(); });
  if (std::fflush(options.out) != 0 || std::ferror(options.out)) return 1;
  return status;
}

}  // namespace

int accountCommand(const AccountCommandOptions& options) {
  // Network replies and keyring jobs arrive through an event loop, which
  // needs an application object; the terminal needs no more than the core one.
  std::optional<QCoreApplication> application;
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "tallyquill";
    static char* argv[] = {name, nullptr};
    application.emplace(argc, argv);
  }

  AccountConnection account(options.account);
  waitUntil([&] { return !account.loadingToken(); });
  if (!account.connected()) {
    printNotConnected(options);
    return finish(options, account, 0);
  }

  if (options.disconnect) {
    account.disconnectAccount();
    waitUntil([&] { return !account.busy() && account.keyringIdle(); });
    std::fputs("Disconnected.\n", options.out);
    return finish(options, account, 0);
  }

  account.readStatus();
  waitUntil([&] { return !account.busy(); });
  if (!account.connected()) {  // the service no longer knows this sign-in
    printNotConnected(options);
  } else {
    std::fputs("Connected to Tallyquill\n", options.out);
    if (const auto& status = account.status()) {
      if (status->onboarded) {
        std::fprintf(options.out, "%lld prompts counted\n", static_cast<long long>(status->totalPrompts));
      } else {
        std::fputs("Finish setup in your web account to sync usage.\n", options.out);
      }
    }
  }
  if (!account.message().isEmpty()) {
    std::fprintf(options.err, "tallyquill: error: %s\n", account.message().toUtf8().constData());
    return finish(options, account, 1);
  }
  return finish(options, account, 0);
}

}  // namespace tq
