// The latest reading of an assistant's plan usage windows, kept in a small
// file of the user's beside the ledger (claude-usage.json, codex-usage.json)
// for whoever cannot ask for it then. Claude Code hands its five-hour and
// seven-day windows only to its status-line command, whose reading the
// tray and `tallyquill plans` show; Codex's come from its tool when the plans
// are read, for the status line, which never starts that tool.
// Plain C++, no Qt; safe on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/plans/provider_plans.h"
#include "core/support/result.h"

namespace tq::plans {

struct UsageReading {
  double readAt = 0;  // when the reading was taken, seconds since 1970-01-01 UTC
  // The shorter window first; Codex's shape, so both show alike.
  std::vector<CodexUsage::Window> windows;

  bool operator==(const UsageReading&) const = default;
};

// Where the reading of `provider` is kept in `folder` (the standard ledger's).
std::filesystem::path usageReadingPath(const std::filesystem::path& folder, Provider provider);

// Readings older than this are shown with their age.
constexpr double kUsageReadingFreshSeconds = 15 * 60;

// The reading at `path`; none when there is none or it cannot be read.
std::optional<UsageReading> readUsageReading(const std::filesystem::path& path);
// Replaces the reading at `path` atomically (a reader sees the old or the
// new one whole), making its folder when missing.
tq::Status writeUsageReading(const std::filesystem::path& path, const UsageReading& usage);

// "5h 40% left", one per window that has not reset, and last, when the
// reading is older than kUsageReadingFreshSeconds, its age ("as of 2 h ago").
std::vector<std::string> usageReadingLabels(const UsageReading& usage, double nowUnixSeconds,
                                           const std::string& locale = "");

}  // namespace tq::plans
