// tallyquill plans: each assistant's plan as the plans section shows it,
// asked of the assistants' own tools. Both tools are asked at once, so the
// command takes as long as the slower one (at most about 8 seconds). Where a
// tool is not installed, it names the folders it looked in. Claude Code's
// windows come from the latest reading its status line left (see
// usage_reading.h); Codex's reading is kept for the status line.
#include <cstdio>
#include <future>
#include <string>

#include "cli/commands.h"
#include "core/plans/provider_plans.h"
#include "core/plans/usage_reading.h"
#include "core/receipts/receipt_store.h"
#include "core/support/instant.h"

namespace tq::cli {

int plansCommand() {
  std::future<plans::Status> codex = std::async(std::launch::async, [] { return plans::read(Provider::codex); });
  std::future<plans::Status> claude = std::async(std::launch::async, [] { return plans::read(Provider::claude); });
  const plans::Status statuses[] = {codex.get(), claude.get()};

  const double now = unixFromInstant(currentInstant());
  const std::filesystem::path readings = ReceiptStore::standardPath().parent_path();
  if (statuses[0].codexUsage && !statuses[0].codexUsage->windows.empty()) {
    static_cast<void>(plans::writeUsageReading(plans::usageReadingPath(readings, Provider::codex),
                                               plans::UsageReading{now, statuses[0].codexUsage->windows}));
  }
  for (size_t i = 0; i < kAllProviders.size(); ++i) {
    const plans::Status& status = statuses[i];
    std::string provider(title(kAllProviders[i]));
    std::printf("%s: %s\n", provider.c_str(), status.title.c_str());
    if (status.subscription) std::printf("  Subscription: %s\n", status.subscription->c_str());
    if (!status.searchedFolders.empty()) {
      std::printf("  Looked for %s in:\n", kAllProviders[i] == Provider::codex ? "codex" : "claude");
      for (const std::string& folder : status.searchedFolders) std::printf("    %s\n", folder.c_str());
    }
    if (status.codexUsage) {
      for (const auto& window : status.codexUsage->windows) {
        if (auto label = window.label(now)) std::printf("  %s\n", label->c_str());
      }
      if (status.codexUsage->creditBalance) {
        std::printf("  Credits: %s\n", status.codexUsage->creditBalance->toString().c_str());
      }
    }
    if (kAllProviders[i] == Provider::claude) {
      if (auto reading = plans::readUsageReading(plans::usageReadingPath(readings, Provider::claude))) {
        for (const std::string& label : plans::usageReadingLabels(*reading, now)) std::printf("  %s\n", label.c_str());
      }
    }
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace tq::cli
