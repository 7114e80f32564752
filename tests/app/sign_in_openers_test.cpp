// The sign-in handler entry as the desktop's real URL openers use it: xdg-open
// (xdg-utils) and `gio open` start the built tallyquill with a callback URL,
// which hands it to the running instance, played here by the test itself.
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QStandardPaths>

#include "app/app_config.h"
#include "app/scheme_handler.h"
#include "app/single_instance.h"
#include "tests/temp_dir.h"

namespace tq {
namespace {

struct Opener {
  const char* name;
  QString program;
  QStringList arguments;  // the URL follows
  QString desktop;        // XDG_CURRENT_DESKTOP; null: unset
};

// What a Debian 12 user's browser hands the callback to: xdg-open, which
// picks its way by the desktop. Outside a desktop it knows (no
// XDG_CURRENT_DESKTOP, or X-Generic, as under a bare window manager) it asks
// xdg-mime for the default entry and splits its Exec line itself; under
// GNOME it calls `gio open`, which GIO's own parser serves.
const Opener kOpeners[] = {
    {"xdg-open, no desktop set", QStringLiteral("xdg-open"), {}, QString()},
    {"xdg-open, X-Generic", QStringLiteral("xdg-open"), {}, QStringLiteral("X-Generic")},
    {"xdg-open, GNOME", QStringLiteral("xdg-open"), {}, QStringLiteral("GNOME")},
    {"gio open", QStringLiteral("gio"), {QStringLiteral("open")}, QString()},
};

TEST(SignInOpeners, HandTheCallbackToTheRunningInstance) {
  for (const char* tool : {"xdg-open", "xdg-mime", "gio"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
      GTEST_SKIP() << tool << " is not installed (packages xdg-utils, libglib2.0-bin; scripts/install-deps)";
    }
  }
  testing_files::TempDir dir;
  const QString root = QString::fromStdString(dir.path().string());
  DesktopFolders folders;
  folders.dataHome = root + "/data-home";
  folders.dataDirs = {root + "/data-dir"};
  folders.configHome = root + "/config-home";
  folders.configDirs = {root + "/config-dir"};
  const QString runtime = root + "/run";
  ASSERT_TRUE(QDir().mkpath(runtime));
  ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  ASSERT_TRUE(QDir().mkpath(root + "/home"));

  // The running instance, on the socket a second start looks for.
  SingleInstance instance(QStringLiteral("%1/tallyquill-%2.socket").arg(runtime).arg(::getuid()));
  ASSERT_TRUE(instance.listen());

  // The built program by its own path, and by one with a space and quotes,
  // which only the launcher makes startable for xdg-open.
  const QString spaced = root + QStringLiteral("/Tally \"Quill\" build/tallyquill");
  ASSERT_TRUE(QDir().mkpath(QFileInfo(spaced).absolutePath()));
  ASSERT_TRUE(QFile::link(QStringLiteral(TQ_TALLYQUILL_PATH), spaced));
  const QString scheme = QString::fromUtf8(build::kApplicationId).toLower();

  int n = 0;
  for (const QString& executable : {QStringLiteral(TQ_TALLYQUILL_PATH), spaced}) {
    ASSERT_NE(registerSchemeHandler(scheme, executable, folders), SchemeRegistration::failed) << executable.toStdString();
    for (const Opener& opener : kOpeners) {
      SCOPED_TRACE(std::string(opener.name) + " for " + executable.toStdString());
      const QString url = scheme + QStringLiteral("://oauth/callback?code=c%2B%3D") + QString::number(++n) +
                          QStringLiteral("&state=s-1_2.3~4");
      QProcessEnvironment environment;
      environment.insert("HOME", root + "/home");
      environment.insert("XDG_DATA_HOME", folders.dataHome);
      environment.insert("XDG_DATA_DIRS", folders.dataDirs.join(':'));
      environment.insert("XDG_CONFIG_HOME", folders.configHome);
      environment.insert("XDG_CONFIG_DIRS", folders.configDirs.join(':'));
      environment.insert("XDG_RUNTIME_DIR", runtime);
      environment.insert("PATH", "/usr/bin:/bin");
      environment.insert("LANG", "C.UTF-8");
      // A graphical session's: xdg-open looks at the desktop only when one
      // is set, and nothing here connects to it.
      environment.insert("DISPLAY", ":99");
      // The session bus (with-keyring's), on which xdg-open looks for a
      // GNOME session manager.
      const QString bus = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
      if (!bus.isEmpty()) environment.insert("DBUS_SESSION_BUS_ADDRESS", bus);
      if (!opener.desktop.isNull()) environment.insert("XDG_CURRENT_DESKTOP", opener.desktop);

      QSignalSpy handedOver(&instance, &SingleInstance::activated);
      QProcess open;
      open.setProcessEnvironment(environment);
      open.start(opener.program, QStringList(opener.arguments) << url);
      EXPECT_TRUE(handedOver.wait(20000)) << "nothing arrived";
      // (It may have finished while the hand-over was awaited.)
      EXPECT_TRUE(open.state() == QProcess::NotRunning || open.waitForFinished(20000));
      EXPECT_EQ(open.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(open.exitCode(), 0) << open.readAllStandardError().toStdString();
      ASSERT_EQ(handedOver.count(), 1);
      EXPECT_EQ(handedOver.at(0).at(0).toStringList(), QStringList{url});
    }
  }
}

}  // namespace
}  // namespace tq
