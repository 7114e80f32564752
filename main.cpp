// tallyquill: without arguments the tray application, with them a terminal
// command (which never needs a display).
#include "cli/commands.h"
#include "ui/shell/tray_application.h"

int main(int argc, char** argv) {
  if (argc <= 1) return tq::ui::runTrayApplication(argc, argv);
  return tq::cli::run(argc, argv);
}
