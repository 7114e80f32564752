// One secret in the desktop keyring (Secret Service through QtKeychain),
// named by a service and an account. Nothing here ever asks the user to
// unlock anything: before each call the default collection's state is read
// with libsecret, and a locked or missing keyring (or no session bus, or a
// KDE session where QtKeychain would go to KDE Wallet instead) reads as no
// secret and refuses writes. The secret never leaves this class except
// through the read callback. Main thread only; callbacks run from the event
// loop, never inside the call that asked, and never after the store is gone.
#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QString>

namespace QKeychain {
class Job;
}

namespace tq {

class SecretStore : public QObject {
  Q_OBJECT

 public:
  enum class KeyringState {
    unlocked,
    locked,
    missing,  // no keyring, or one QtKeychain would not use (KDE Wallet)
  };

  // What a read found. An item that is empty or not UTF-8 counts as none.
  struct Reading {
    enum class Kind {
      secret,      // the item's text is in `secret`
      none,        // the keyring holds no such item
      unreadable,  // the keyring is locked, missing or refused: nothing is known
    };
    Kind kind = Kind::unreadable;
    QString secret;
  };

  SecretStore(QString service, QString account, QObject* parent = nullptr);

  void read(std::function<void(Reading)> done);
  // Replaces (or adds) the item; false when it could not be saved.
  void write(const QString& secret, std::function<void(bool)> done);
  // Deletes the item; `done` (when given) runs once the keyring has been
  // asked, whatever it answered.
  void remove(std::function<void()> done = {});

  // False while a read, write or delete is still under way in the keyring.
  // The jobs run from the event loop, so a process that is about to exit
  // turns it until this is true, or a sign-out may never reach the keyring.
  bool idle() const { return pending_ == 0; }

  // The default collection's state, read without prompting (a blocking
  // D-Bus round trip of a few milliseconds).
  static KeyringState keyringState();

  // True when this build's QtKeychain chooses its store by the desktop
  // (before 0.15) instead of following QTKEYCHAIN_BACKEND.
  static bool keychainChoosesByDesktop();

 private:
  // Counts a job from its start to its finished signal.
  void track(QKeychain::Job* job);

  QString service_;
  QString account_;
  int pending_ = 0;
};

}  // namespace tq
