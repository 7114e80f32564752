// The tray application and the account command live in a module of their
// own, loaded only when one of them is asked for: the terminal commands then
// start without the GUI libraries (some seventy of them, which cost every
// start about 0.05 s and 20 MB of memory).
#pragma once

extern "C" {

struct TallyquillTrayModule {
  int (*runTray)(int argc, char** argv);
  int (*accountCommand)(bool disconnect);
  // Whether `text` is a sign-in callback for this build.
  bool (*isCallbackUrl)(const char* text);
};

// The module's one exported symbol.
const TallyquillTrayModule* tallyquillTrayModule();
}

// The module's file name, beside the binary in a build and under
// lib/tallyquill in an installed tree.
inline constexpr const char* kTrayModuleFile = "tallyquill-tray.so";
