/*
 * Turns a day's receipts into the texts that name projects and total them. dayProjectNames comes
 * first: its map from folder to name is what projectLine and dayByProject look folders up in,
 * through nameOf, with one shared fallback for folders it does not hold. While totals are summed
 * and sorted they keep only views into that map, and names become strings again when the finished
 * lines are built.
 */
#include "ui/presentation/project_texts.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>

#include "core/receipts/usage_totals.h"
#include "core/records/project_name.h"
#include "core/support/money_format.h"
#include "core/support/text.h"
#include "ui/presentation/meter_texts.h"

namespace tq::ui {

namespace {

constexpr const char* kDot = " \xC2\xB7 ";  // " · "

// The result points into `names` or at the constant, so it must not outlive the map.
std::string_view nameOf(std::string_view folder, const ProjectNames& names) {
  if (folder.empty()) return kUnknownProject;
  auto it = names.find(folder);
  return it == names.end() ? std::string_view(kUnknownProject) : std::string_view(it->second);
}

}  // namespace

ProjectNames dayProjectNames(std::span<const Receipt* const> receipts) {
  ProjectNames names;
  for (const Receipt* r : receipts) {
    const std::string_view folder = r->workplace.folder();
    // The map owns a copy of each distinct folder. Its nodes do not move, so the views gathered
    // below stay valid while the names are filled in.
    if (!folder.empty() && names.find(folder) == names.end()) names.emplace(std::string(folder), std::string());
  }
  std::vector<std::string_view> folders;
  folders.reserve(names.size());
  for (const auto& entry : names) folders.push_back(entry.first);
  // projectNames sees all folders at once and must return one name for each, in the order given.
  // Both loops walk the map in its key order, so shown[i] belongs to the i-th entry.
  std::vector<std::string> shown = projectNames(folders);
  size_t i = 0;
  for (auto& entry : names) entry.second = std::move(shown[i++]);
  return names;
}

std::string projectLine(const Workplace& place, const ProjectNames& names) {
  const std::string_view name = nameOf(place.folder(), names);
  // This compares the characters, not the pointers, so the fallback goes without the "Project "
  // prefix.
  std::string line = name == kUnknownProject ? std::string(name) : "Project " + std::string(name);
  if (!place.branch().empty()) line.append(kDot).append(place.branch());
  return line;
}

std::vector<ProjectTotal> dayByProject(std::span<const Receipt* const> prompts, const ProjectNames& names,
                                       const std::string& locale) {
  struct Sum {
    std::string_view name;
    int64_t prompts = 0;
    std::optional<Decimal> usd;
    bool unpriced = false;
  };
  // By name, not folder: folders that differ only by a trailing slash share
  // a name and are one project.
  std::map<std::string_view, Sum, std::less<>> byName;
  for (const Receipt* r : prompts) {
    const std::string_view name = nameOf(r->workplace.folder(), names);
    Sum& sum = byName[name];
    sum.name = name;
    ++sum.prompts;
    const UsageTotals t = totals(*r);
    // `usd` stays empty until a first receipt brings an amount, which keeps "nothing known" apart
    // from a known zero. Receipts of $0.40 and $0.83 plus one unpriced give 1.23 with `unpriced`
    // set, shown as "at least $1.23".
    if (t.equivalentUSD) sum.usd = sum.usd ? *sum.usd + *t.equivalentUSD : *t.equivalentUSD;
    sum.unpriced = sum.unpriced || t.unpriced;
  }
  std::vector<Sum> sums;
  sums.reserve(byName.size());
  for (auto& entry : byName) sums.push_back(entry.second);
  std::sort(sums.begin(), sums.end(), [](const Sum& a, const Sum& b) {
    // An amount nobody could estimate goes after every known one.
    const bool pricedA = a.usd || !a.unpriced;
    const bool pricedB = b.usd || !b.unpriced;
    if (pricedA != pricedB) return pricedA;
    // A project with neither an amount nor unpriced usage counts as zero here, so it sorts below
    // paid projects but above those without an estimate.
    const Decimal usdA = a.usd.value_or(Decimal());
    const Decimal usdB = b.usd.value_or(Decimal());
    if (usdA != usdB) return usdA > usdB;
    if (a.prompts != b.prompts) return a.prompts > b.prompts;
    return text::less(a.name, b.name);
  });

  std::vector<ProjectTotal> lines;
  lines.reserve(sums.size());
  for (const Sum& sum : sums) {
    ProjectTotal line;
    line.name = std::string(sum.name);
    line.prompts = promptCount(sum.prompts);
    if (!sum.usd && sum.unpriced) {
      line.dollars = "No price estimate";
    } else {
      // Prompts that used no tokens cost nothing.
      line.dollars = (sum.unpriced ? "at least " : "") + format::dollars(sum.usd.value_or(Decimal()), locale);
    }
    line.accessibilityLabel = line.name + ", " + line.prompts + ", " + line.dollars;
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace tq::ui
