#include "core/receipts/daily_usage.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/support/text.h"

namespace tq {

std::string DailyUsage::Model::id() const {
  std::string id(rawValue(provider));
  id += ':';
  if (name) id += *name;
  return id;
}

DailyUsage DailyUsage::of(const std::vector<Receipt>& receipts, Instant on, const Calendar& calendar) {
  DailyUsage usage;
  const LocalDate day = calendar.dayOf(on);
  std::map<std::optional<std::string>, UsageTotals> lines[2];  // in kAllProviders order
  for (const Receipt& receipt : receipts) {
    if (!calendar.isOn(receipt.date, day)) continue;
    usage.receipts.push_back(receipt);
    usage.partial = usage.partial || receipt.incomplete;
    auto& byName = lines[receipt.provider == Provider::codex ? 0 : 1];
    for (const ModelUsage& row : receipt.models) {
      usage.totals.add(row);
      byName[row.model].add(row);
    }
  }

  // Text order can call two lines equal: an absent name and an empty one
  // share an id, and so do names that differ only in Unicode normalisation.
  // Byte order of the name (absent first) settles those, so the order never
  // depends on the input.
  std::vector<std::pair<std::string, Model>> sorted;
  for (size_t i = 0; i < kAllProviders.size(); ++i) {
    for (auto& [name, totals] : lines[i]) {
      Model line{kAllProviders[i], name, std::move(totals)};
      std::string id = line.id();
      sorted.emplace_back(std::move(id), std::move(line));
    }
  }
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    const int order = text::compare(a.first, b.first);
    if (order != 0) return order < 0;
    return a.second.name < b.second.name;
  });
  for (auto& entry : sorted) usage.models.push_back(std::move(entry.second));
  return usage;
}

}  // namespace tq
