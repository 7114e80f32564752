#include "app/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>

namespace tq {

namespace {

constexpr int kHandOverMs = 2000;
// An argument list is a few short lines; anything longer is not a peer of ours.
constexpr qint64 kMaxMessageBytes = 64 * 1024;

// The socket carries sign-in callbacks, so it must sit where only this user
// can reach it: $XDG_RUNTIME_DIR is such a place by definition; the shared
// temporary folder is not, so there it goes into a folder of our own, mode
// 0700, that must already be ours if it exists.
QString defaultName() {
  const QString file = QStringLiteral("tallyquill-%1.socket").arg(::getuid());
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) return QDir(QString::fromLocal8Bit(runtime)).filePath(file);
  const QByteArray folder = QFile::encodeName(QDir(QDir::tempPath()).filePath(QStringLiteral("tallyquill-%1").arg(::getuid())));
  ::mkdir(folder.constData(), 0700);
  struct stat st;
  if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    return QString();  // someone else's folder: no single instance rather than a shared socket
  }
  return QDir(QFile::decodeName(folder)).filePath(file);
}

}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), name_(name.isEmpty() ? defaultName() : std::move(name)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_.nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        if (peer->bytesAvailable() > kMaxMessageBytes) {
          peer->abort();
          return;
        }
        // One message: the arguments, one per line, ended by an empty line.
        const QByteArray data = peer->peek(kMaxMessageBytes);
        if (!data.endsWith("\n\n") && data != "\n") return;
        peer->readAll();
        QStringList arguments = QString::fromUtf8(data).split(QLatin1Char('\n'));
        arguments.removeAll(QString());
        peer->write("ok\n");
        peer->flush();
        emit activated(arguments);
      });
    }
  });
}

bool SingleInstance::handOver(const QStringList& arguments) {
  if (name_.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (!socket.waitForConnected(kHandOverMs)) return false;
  QByteArray message;
  for (const QString& argument : arguments) {
    QString line = argument;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (!line.isEmpty()) message += line.toUtf8() + '\n';
  }
  message += '\n';
  socket.write(message);
  if (!socket.waitForBytesWritten(kHandOverMs)) return false;
  while (socket.bytesAvailable() < 3) {
    if (!socket.waitForReadyRead(kHandOverMs)) return false;
  }
  return socket.readAll().startsWith("ok");
}

bool SingleInstance::listen() {
  if (name_.isEmpty()) return false;
  if (server_.listen(name_)) return true;
  // Nobody answered on it (handOver came first), so the socket is stale.
  QLocalServer::removeServer(name_);
  return server_.listen(name_);
}

}  // namespace tq
