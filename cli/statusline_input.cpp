/*
 * Reads the status line's JSON into a StatusInput, taking each field by itself, so a missing or
 * mistyped one is left out and the rest survive. Only text that doesn't parse, or whose root is no
 * object, gives no result at all. The small readers fold every simdjson error into an empty
 * optional, which is what the fallbacks between keys test.
 */
#include "cli/statusline_input.h"

#include <algorithm>
#include <cmath>

#include "core/support/instant.h"

#include <simdjson.h>

namespace tq::cli {

namespace {

// get() returns an error code that is true on failure, here a missing key or a value of another
// type. The text is copied because the view points into the parser's memory, which is gone once
// parseStatusInput returns.
std::optional<std::string> textAt(simdjson::dom::element object, std::string_view key) {
  std::string_view value;
  if (object[key].get(value) || value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<double> numberAt(simdjson::dom::element object, std::string_view key) {
  double value;
  if (object[key].get(value) || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<StatusInput> parseStatusInput(std::string_view text, double readAtUnixSeconds) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size()).get(root) || !root.is_object()) return std::nullopt;
  StatusInput input;
  input.sessionID = textAt(root, "session_id");
  input.transcriptPath = textAt(root, "transcript_path");
  simdjson::dom::element workspace;
  if (!root["workspace"].get(workspace) && workspace.is_object()) {
    input.folder = textAt(workspace, "project_dir");
    // An empty text counts as missing, so the search moves on from project_dir to current_dir and
    // then to the top-level cwd.
    if (!input.folder) input.folder = textAt(workspace, "current_dir");
  }
  if (!input.folder) input.folder = textAt(root, "cwd");
  simdjson::dom::element model;
  if (!root["model"].get(model) && model.is_object()) {
    input.model = textAt(model, "display_name");
    if (!input.model) input.model = textAt(model, "id");
  }

  simdjson::dom::element limits;
  if (!root["rate_limits"].get(limits) && limits.is_object()) {
    plans::UsageReading reading;
    reading.readAt = readAtUnixSeconds;
    // The lengths in minutes: 5 × 60 = 300 and 7 × 24 × 60 = 10080.
    const struct {
      const char* key;
      int64_t minutes;
    } windows[] = {{"five_hour", 300}, {"seven_day", 10080}};
    for (const auto& w : windows) {
      simdjson::dom::element window;
      if (limits[w.key].get(window) || !window.is_object()) continue;
      std::optional<double> used = numberAt(window, "used_percentage");
      // Without a share the window says nothing, so it is skipped; the other one may still be
      // read.
      if (!used) continue;
      plans::CodexUsage::Window read;
      // Claude Code reports shares past 100 when a window is overrun.
      read.usedPercent = std::clamp(*used, 0.0, 100.0);
      read.windowDurationMins = w.minutes;
      std::string_view resetsText;
      if (std::optional<double> resets = numberAt(window, "resets_at")) {
        read.resetsAt = static_cast<int64_t>(*resets);
      } else if (!window["resets_at"].get(resetsText)) {
        // Early versions wrote a date-time.
        if (auto instant = parseIso8601(resetsText)) read.resetsAt = static_cast<int64_t>(unixFromInstant(*instant));
      }
      reading.windows.push_back(read);
    }
    // Usage stays empty when no window was readable, so the caller doesn't record a reading
    // without content.
    if (!reading.windows.empty()) input.usage = std::move(reading);
  }
  return input;
}

}  // namespace tq::cli
