// tallyquill: without arguments the tray application, with them a terminal
// command (which never needs a display). The one exception is the browser
// handing back a sign-in: `tallyquill <callback URL>` goes to the tray
// application, which passes it to the instance that is waiting for it.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "tray_module.h"

namespace {

// The tray module beside this binary (a build tree), else under
// lib/tallyquill beside its bin folder (an installed tree); null with the
// reason on standard error when neither loads.
const TallyquillTrayModule* loadTrayModule() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
  std::vector<fs::path> candidates{folder / kTrayModuleFile,
                                   folder.parent_path() / "lib" / "tallyquill" / kTrayModuleFile};
  std::string reasons;
  for (const fs::path& path : candidates) {
    if (!fs::exists(path, ec)) continue;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      reasons += std::string("\n  ") + ::dlerror();
      continue;
    }
    auto entry = reinterpret_cast<const TallyquillTrayModule* (*)()>(::dlsym(handle, "tallyquillTrayModule"));
    if (entry) return entry();
    reasons += "\n  " + path.string() + ": not a tray module";
  }
  if (reasons.empty()) {
    for (const fs::path& path : candidates) reasons += "\n  " + path.string() + ": not found";
  }
  std::fprintf(stderr, "tallyquill: the tray application could not be loaded:%s\n", reasons.c_str());
  return nullptr;
}

// Only a URL can be a sign-in callback; the module tells whether it is one.
bool mayBeCallback(std::string_view argument) { return argument.find("://") != std::string_view::npos; }

}  // namespace

int main(int argc, char** argv) {
  if (argc <= 1 || (argc == 2 && mayBeCallback(argv[1]))) {
    const TallyquillTrayModule* tray = loadTrayModule();
    if (!tray) return 1;
    if (argc <= 1 || tray->isCallbackUrl(argv[1])) return tray->runTray(argc, argv);
  }
  return tq::cli::run(argc, argv, [](bool disconnect) {
    const TallyquillTrayModule* tray = loadTrayModule();
    return tray ? tray->accountCommand(disconnect) : 1;
  });
}
