// One tray application per user. The first instance listens on a local socket
// in $XDG_RUNTIME_DIR (else in a folder of the user's own, mode 0700, in the
// temporary folder); a later start connects, hands over its arguments (none,
// or a sign-in callback URL) and exits, and the running instance acts on
// them. A socket left by a crashed instance is taken over. Main thread only.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

namespace tq {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // `name` empty: the per-user default. Tests give their own.
  explicit SingleInstance(QString name = QString(), QObject* parent = nullptr);

  // Hands `arguments` to a running instance and waits briefly for it to
  // acknowledge. True when one took them; then this process should exit.
  bool handOver(const QStringList& arguments);

  // Becomes the running instance. False when the socket cannot be made.
  bool listen();

  QString serverName() const { return name_; }

 signals:
  // A later start handed over its arguments.
  void activated(const QStringList& arguments);

 private:
  QString name_;
  QLocalServer server_;
};

}  // namespace tq
