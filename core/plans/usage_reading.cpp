/*
 * Stores a usage reading as one JSON document and turns it into short display labels. Decoding and
 * encoding share two field tables, the one for a window nested in the one for the whole reading,
 * so each key is spelled once for both directions. No state is kept here between calls.
 */
#include "core/plans/usage_reading.h"

#include <cmath>

#include "core/support/file_io.h"
#include "core/support/json_fields.h"

namespace tq::plans {

std::filesystem::path usageReadingPath(const std::filesystem::path& folder, Provider provider) {
  return folder / (provider == Provider::claude ? "claude-usage.json" : "codex-usage.json");
}

namespace {

using json::kOptional;
using json::kRequired;
using json::Value;
using W = JsonWriter;
using E = std::string;
using Window = CodexUsage::Window;

constexpr json::Field<Window> kWindow[] = {
    json::plainField<&Window::usedPercent>("usedPercent"),
    {"windowDurationMins", kOptional,
     [](Value v, Window& window, E& e) { return json::readOptional(v, window.windowDurationMins, e, json::readInt64); },
     [](W& w, std::string_view k, const Window& window) {
       // An absent value leaves its key out, which the reader accepts because the field is
       // optional.
       if (window.windowDurationMins) w.key(k).integer(*window.windowDurationMins);
     }},
    {"resetsAt", kOptional,
     [](Value v, Window& window, E& e) { return json::readOptional(v, window.resetsAt, e, json::readInt64); },
     [](W& w, std::string_view k, const Window& window) {
       if (window.resetsAt) w.key(k).integer(*window.resetsAt);
     }},
};

constexpr json::Field<UsageReading> kUsage[] = {
    json::plainField<&UsageReading::readAt>("readAt"),
    {"windows", kRequired,
     [](Value v, UsageReading& usage, E& e) {
       return json::forEachElement(v, e, [&](Value element) {
         Window window;
         // A window joins the list only after its fields have decoded.
         if (!json::readFields(element, kWindow, window, e)) return false;
         usage.windows.push_back(window);
         return true;
       });
     },
     [](W& w, std::string_view k, const UsageReading& usage) {
       w.key(k).beginArray();
       for (const Window& window : usage.windows) json::writeFields(w, kWindow, window);
       w.endArray();
     }},
};

bool readUsage(Value v, UsageReading& usage, E& e) { return json::readFields(v, kUsage, usage, e); }

}  // namespace

// A failed read and a failed decode both give none, so the caller cannot tell them apart.
std::optional<UsageReading> readUsageReading(const std::filesystem::path& path) {
  auto text = readRegularFile(path);
  if (!text.ok()) return std::nullopt;
  auto usage = json::decodeDocument<UsageReading>(*text, readUsage);
  if (!usage.ok()) return std::nullopt;
  return std::move(usage).value();
}

tq::Status writeUsageReading(const std::filesystem::path& path, const UsageReading& usage) {
  JsonWriter w;
  json::writeFields(w, kUsage, usage);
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
  // An age is added only when some window has a label for it to qualify. A reading exactly 900
  // seconds old, or dated in the future, gets none.
  if (!labels.empty() && age > kUsageReadingFreshSeconds) {
    const int64_t minutes = static_cast<int64_t>(age / 60);
    // Divisions round down: 7,199 seconds gives "119 min" and 7,200 gives "2 h"; 2,879 minutes
    // gives "47 h" and 2,880 gives "2 days". Changing units only at two means "1 h" and "1 days"
    // never appear.
    std::string text = minutes < 120 ? std::to_string(minutes) + " min"
                       : minutes < 48 * 60 ? std::to_string(minutes / 60) + " h"
                                           : std::to_string(minutes / 1440) + " days";
    labels.push_back("as of " + text + " ago");
  }
  return labels;
}

}  // namespace tq::plans
