// What Claude Code hands its status-line command on standard input: one JSON
// object describing the session. Only the members used are read, each only
// when it has the expected type, so a newer or older Claude Code (or a
// member it leaves out) never fails the line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/plans/usage_reading.h"

namespace tq::cli {

struct StatusInput {
  std::optional<std::string> sessionID;       // session_id
  std::optional<std::string> transcriptPath;  // transcript_path
  std::optional<std::string> folder;          // workspace.project_dir, else workspace.current_dir, else cwd
  std::optional<std::string> model;           // model.display_name, else model.id
  // rate_limits.five_hour and .seven_day (Claude subscriptions only, and
  // only once the session has had a reply), as read at `readAt`.
  std::optional<plans::UsageReading> usage;
};

// None when `text` is not one JSON object.
std::optional<StatusInput> parseStatusInput(std::string_view text, double readAtUnixSeconds);

}  // namespace tq::cli
