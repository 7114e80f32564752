// tallyquill: without arguments the tray application, with them a terminal
// command (which never needs a display). The one exception is the browser
// handing back a sign-in: `tallyquill <callback URL>` goes to the tray
// application, which passes it to the instance that is waiting for it.
#include <QString>

#include "app/account_command.h"
#include "app/account_settings.h"
#include "cli/commands.h"
#include "ui/shell/tray_application.h"

int main(int argc, char** argv) {
  if (argc <= 1 || (argc == 2 && tq::isCallbackUrl(QString::fromLocal8Bit(argv[1])))) {
    return tq::ui::runTrayApplication(argc, argv);
  }
  return tq::cli::run(argc, argv, [](bool disconnect) {
    tq::AccountCommandOptions options;
    options.disconnect = disconnect;
    return tq::accountCommand(options);
  });
}
