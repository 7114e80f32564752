// The texts that say where prompts were given: the project line of a
// receipt's technical details and the lines of the day's "By project" group.
// A project is named among the folders of the day shown (projectNames), so a
// receipt's details and the group always call it the same. Plain C++;
// locale names as in locale_format.h.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/records/receipt.h"
#include "core/records/workplace.h"

namespace tq::ui {

// The group's fixed texts.
struct ByProjectTexts {
  std::string title = "By project";
};

// What receipts without a known working folder are grouped and shown as.
inline constexpr const char* kUnknownProject = "Unknown project";

// Each working folder of `receipts` and its name among them; receipts
// without a folder add none.
using ProjectNames = std::map<std::string, std::string, std::less<>>;
ProjectNames dayProjectNames(std::span<const Receipt* const> receipts);

// "Project tallyquill · main", "Project tallyquill" without a branch, and
// "Unknown project" (with " · main" when only the branch is known) for a
// folder that `names` does not hold.
std::string projectLine(const Workplace& place, const ProjectNames& names);

// One project of the day: its prompts and what they would have cost.
struct ProjectTotal {
  std::string name;     // from `names`, or "Unknown project"
  std::string prompts;  // "1 prompt", "12 prompts"
  // "$1.23"; "at least $1.23" when some usage had no public rate; "No price
  // estimate" when no usage had one; "$0.00" when there was no usage.
  std::string dollars;
  std::string accessibilityLabel;  // "tallyquill, 12 prompts, $1.23"
};

// The projects of the day's `prompts`, most dollars first and those without
// a price estimate last; equal amounts by more prompts, then by name in text
// order. Empty for no prompts.
std::vector<ProjectTotal> dayByProject(std::span<const Receipt* const> prompts, const ProjectNames& names,
                                       const std::string& locale = "");

}  // namespace tq::ui
