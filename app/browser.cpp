#include "app/browser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include "app/scheme_handler.h"

namespace tq {

namespace {

constexpr qint64 kVerdictMs = 20000;

// `program` with nothing to read and its output thrown away: an opener that
// finds no browser lists every one it tried on standard error. The process
// object deletes itself when the opener ends. One still running when the
// application exits is left to run, on purpose: its destructor would kill
// the opener, and with it a browser that a desktop-less opener runs in the
// foreground.
QProcess* startQuietly(const QString& program, const QStringList& arguments) {
  auto* process = new QProcess;
  process->setProgram(program);
  process->setArguments(arguments);
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  process->start();
  if (!process->waitForStarted()) {
    delete process;
    return nullptr;
  }
  QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
  return process;
}

}  // namespace

bool openSignInPage(const QUrl& url, const QString& scheme) {
  // Without a handler for the scheme the browser could not hand the sign-in
  // back; an installed Tallyquill has one, a build run in place gets one and
  // has it checked here at every sign-in, since the build may have moved.
  registerSchemeHandler(scheme, QCoreApplication::applicationFilePath(), DesktopFolders::standard());
  return openInBrowser(url);
}

bool openInBrowser(const QUrl& url, const QObject* context, std::function<void()> failed) {
  const QString text = url.toString(QUrl::FullyEncoded);
  // An option-looking argument could change what the opener does.
  if (text.startsWith(QLatin1Char('-'))) return false;
  QProcess* opener = startQuietly(QStringLiteral("xdg-open"), {text});
  if (!opener) opener = startQuietly(QStringLiteral("gio"), {QStringLiteral("open"), text});
  if (!opener) return false;
  if (failed) {
    // An opener without a desktop runs the browser in the foreground and
    // ends with it, maybe hours later and with any status: only an early
    // end tells about the page.
    QElapsedTimer started;
    started.start();
    QObject::connect(opener, &QProcess::finished, context ? context : opener,
                     [failed = std::move(failed), started](int code, QProcess::ExitStatus status) {
                       if ((status != QProcess::NormalExit || code != 0) && started.elapsed() < kVerdictMs) failed();
                     });
  }
  return true;
}

}  // namespace tq
