#include "ui/shell/tray_application.h"

#include <clocale>
#include <cstdio>

#include <QApplication>
#include <QIcon>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSettings>

#include "app/meter.h"
#include "core/support/default_locale.h"
#include "ui/shell/app_updates.h"
#include "ui/shell/appearance.h"
#include "ui/shell/autostart_entry.h"
#include "ui/shell/drop_down.h"
#include "ui/shell/meter_panel.h"
#include "app/single_instance.h"
#include "ui/shell/tray_icon.h"

namespace tq::ui {

int runTrayApplication(int argc, char** argv) {
  // The browser's hand-back of a sign-in: only the running instance can use
  // it, and it needs no display to get there.
  if (argc == 2) {
    QCoreApplication core(argc, argv);
    SingleInstance running;
    if (running.handOver({QString::fromLocal8Bit(argv[1])})) return 0;
    // Nothing runs, so no sign-in waits for it: start as usual without it.
  }
  // Without a display the toolkit aborts with a page about plugins; a
  // terminal user who typed no command deserves one plain line instead.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::fputs("tallyquill: error: no display to show the tray application on (DISPLAY and WAYLAND_DISPLAY are "
               "unset)\nRun 'tallyquill --help' for the terminal commands.\n",
               stderr);
    return 1;
  }
  std::setlocale(LC_ALL, "");
  useEnglishUnderPosixLocale();
  // The views are flat colours and text: the software renderer draws them
  // fast, needs no GPU driver and gives the same pixels everywhere.
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Tallyquill"));
  QApplication::setApplicationName(QStringLiteral("Tallyquill"));
  QApplication::setDesktopFileName(QStringLiteral("tallyquill"));
  // Window managers show this in title bars and task switchers.
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tallyquill.svg")));
  // The panel and the drop-down hide; only "Quit Tallyquill" ends the process.
  QApplication::setQuitOnLastWindowClosed(false);

  SingleInstance instance;
  if (instance.handOver(QApplication::arguments().mid(1))) return 0;
  instance.listen();

  QSettings settings;
  Meter meter;
  AppUpdates updates;
  Appearance appearance;
  AutostartEntry autostart;
  QQmlEngine engine;
  prepareEngine(engine);
  QObject::connect(&engine, &QQmlEngine::quit, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  const ViewContext context{&engine, &meter, &updates, &appearance, &autostart};

  MeterPanel panel(context, &settings);
  DropDown dropDown(context, [&panel](int dayOffset) { panel.show(dayOffset); });
  TrayIcon tray(&meter, &appearance);
  updates.start();

  QObject::connect(&tray, &TrayIcon::openRequested, &dropDown, &DropDown::toggle);
  QObject::connect(&tray, &TrayIcon::popOutRequested, &panel, [&] { panel.show(dropDown.model()->dayOffset()); });
  QObject::connect(&tray, &TrayIcon::quitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  // Without a tray host nothing would be on screen: the panel stands in as
  // a normal window until a host appears, and goes when one does, unless
  // the user had it open already.
  bool standingIn = false;
  auto followTray = [&](bool available) {
    if (!available && !panel.visible()) {
      standingIn = true;
      panel.show(0);
    } else if (available && standingIn) {
      standingIn = false;
      panel.hide();
    }
  };
  followTray(tray.available());
  QObject::connect(&tray, &TrayIcon::availableChanged, &panel, followTray);
  // Closed while no tray shows the icon, the panel would leave a process
  // with nothing on screen and no way back but starting it again: closing
  // it then quits.
  QObject::connect(&panel, &MeterPanel::closed, &app, [&] {
    standingIn = false;
    if (!tray.available()) QCoreApplication::quit();
  });
  QObject::connect(&instance, &SingleInstance::activated, &dropDown, [&](const QStringList& arguments) {
    // A plain second start wants the window; one argument is a sign-in
    // handed back by the browser, checked before it is used. Nothing else
    // comes from a start of ours.
    if (!arguments.isEmpty()) {
      if (arguments.size() == 1) meter.account().handleCallback(arguments.front());
      return;
    }
    if (tray.available()) {
      dropDown.open(QRect());
    } else {
      panel.show(0);
    }
  });

  return app.exec();
}

}  // namespace tq::ui
