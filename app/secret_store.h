// One secret in the desktop keyring (Secret Service through QtKeychain),
// named by a service and an account. Nothing here ever asks the user to
// unlock anything: before each call the default collection's state is read
// with libsecret, and a locked or missing keyring (or no session bus) reads
// as no secret and refuses writes. The secret never leaves this class except
// through the read callback. Main thread only; callbacks run from the event
// loop, never inside the call that asked, and never after the store is gone.
#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QString>

namespace tq {

class SecretStore : public QObject {
  Q_OBJECT

 public:
  enum class KeyringState { unlocked, locked, missing };

  SecretStore(QString service, QString account, QObject* parent = nullptr);

  // The stored text; none when there is none, it is not UTF-8, or the
  // keyring cannot be read without a prompt.
  void read(std::function<void(std::optional<QString>)> done);
  // Replaces (or adds) the item; false when it could not be saved.
  void write(const QString& secret, std::function<void(bool)> done);
  // Deletes the item; the outcome is not reported.
  void remove();

  // The default collection's state, read without prompting (a blocking
  // D-Bus round trip of a few milliseconds).
  static KeyringState keyringState();

 private:
  QString service_;
  QString account_;
};

}  // namespace tq
