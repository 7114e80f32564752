// The tray module's entry points (see tray_module.h).
#include "tray_module.h"

#include <QString>

#include "app/account_command.h"
#include "app/account_settings.h"
#include "ui/shell/tray_application.h"

namespace {

int runTray(int argc, char** argv) { return tq::ui::runTrayApplication(argc, argv); }

int accountCommand(bool disconnect) {
  tq::AccountCommandOptions options;
  options.disconnect = disconnect;
  return tq::accountCommand(options);
}

// Takes the text in the local 8-bit encoding, as command-line arguments arrive.
bool isCallbackUrl(const char* text) { return tq::isCallbackUrl(QString::fromLocal8Bit(text)); }

// Filled by position, so the order must match the fields of the struct.
const TallyquillTrayModule kModule{runTray, accountCommand, isCallbackUrl};

}  // namespace

// C linkage keeps the symbol name unmangled for lookup by name. The table is static, so the
// pointer holds while the module stays loaded.
extern "C" __attribute__((visibility("default"))) const TallyquillTrayModule* tallyquillTrayModule() {
  return &kModule;
}
