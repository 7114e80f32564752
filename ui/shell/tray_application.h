// The tray application: the process that starts when tallyquill runs without
// arguments. It creates the Meter, the floating panel and the update settings
// for the life of the process, shows the tray icon and its drop-down, and
// runs until the user quits. A second start hands over to the first.
#pragma once

namespace tq::ui {

// Returns the process's exit status.
int runTrayApplication(int argc, char** argv);

}  // namespace tq::ui
