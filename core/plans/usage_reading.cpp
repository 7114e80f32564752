#include "core/plans/usage_reading.h"

#include <cmath>

#include "core/support/file_io.h"
#include "core/support/json_read.h"
#include "core/support/json_writer.h"

namespace tq::plans {

std::filesystem::path usageReadingPath(const std::filesystem::path& folder, Provider provider) {
  return folder / (provider == Provider::claude ? "claude-usage.json" : "codex-usage.json");
}

namespace {

bool readWindow(json::Value v, CodexUsage::Window& window, std::string& err) {
  json::RequiredKeys required{"usedPercent"};
  bool ok = json::forEachMember(v, err, [&](std::string_view key, json::Value value) {
    required.saw(key);
    if (key == "usedPercent") return json::readDouble(value, window.usedPercent, err);
    if (key == "windowDurationMins") {
      return json::readOptional(value, window.windowDurationMins, err, json::readInt64);
    }
    if (key == "resetsAt") return json::readOptional(value, window.resetsAt, err, json::readInt64);
    return true;
  });
  return ok && required.check(err);
}

bool readUsage(json::Value v, UsageReading& usage, std::string& err) {
  json::RequiredKeys required{"readAt", "windows"};
  bool ok = json::forEachMember(v, err, [&](std::string_view key, json::Value value) {
    required.saw(key);
    if (key == "readAt") return json::readDouble(value, usage.readAt, err);
    if (key == "windows") {
      return json::forEachElement(value, err, [&](json::Value element) {
        CodexUsage::Window window;
        if (!readWindow(element, window, err)) return false;
        usage.windows.push_back(window);
        return true;
      });
    }
    return true;
  });
  return ok && required.check(err);
}

}  // namespace

std::optional<UsageReading> readUsageReading(const std::filesystem::path& path) {
  auto text = readRegularFile(path);
  if (!text.ok()) return std::nullopt;
  auto usage = json::decodeDocument<UsageReading>(*text, readUsage);
  if (!usage.ok()) return std::nullopt;
  return std::move(usage).value();
}

tq::Status writeUsageReading(const std::filesystem::path& path, const UsageReading& usage) {
  JsonWriter w;
  w.beginObject();
  w.key("readAt").number(usage.readAt);
  w.key("windows").beginArray();
  for (const CodexUsage::Window& window : usage.windows) {
    w.beginObject();
    w.key("usedPercent").number(window.usedPercent);
    if (window.windowDurationMins) w.key("windowDurationMins").integer(*window.windowDurationMins);
    if (window.resetsAt) w.key("resetsAt").integer(*window.resetsAt);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  std::string text = w.take();
  text += '\n';
  // A reading is replaced within seconds while Claude Code runs: no flush.
  return replaceFileAtomically(path, text, "usage-reading.", false);
}

std::vector<std::string> usageReadingLabels(const UsageReading& usage, double nowUnixSeconds, const std::string& locale) {
  std::vector<std::string> labels;
  for (const CodexUsage::Window& window : usage.windows) {
    if (auto label = window.label(nowUnixSeconds, locale)) labels.push_back(*label);
  }
  const double age = nowUnixSeconds - usage.readAt;
  if (!labels.empty() && age > kUsageReadingFreshSeconds) {
    const int64_t minutes = static_cast<int64_t>(age / 60);
    std::string text = minutes < 120 ? std::to_string(minutes) + " min"
                       : minutes < 48 * 60 ? std::to_string(minutes / 60) + " h"
                                           : std::to_string(minutes / 1440) + " days";
    labels.push_back("as of " + text + " ago");
  }
  return labels;
}

}  // namespace tq::plans
