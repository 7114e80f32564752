#include "core/receipts/receipt_set.h"

#include <algorithm>
#include <future>
#include <string>
#include <utility>

#include "core/receipts/reconciler.h"
#include "core/support/text.h"

namespace tq {

bool receiptOrder(const Receipt& a, const Receipt& b) {
  if (a.date != b.date) return a.date > b.date;
  return text::less(a.id, b.id);
}

std::array<bool, 2> ReceiptSet::stale(const std::array<bool, 2>& changedProviders, const BillingPreferences& billing,
                                      uint64_t generation) const {
  const bool billingChanged = !(billing == billing_);
  std::array<bool, 2> toMake{};
  // Until one reconciliation has covered both providers of this ledger (a
  // refresh can fail at its save after the load), every provider is made.
  for (size_t p = 0; p < 2; ++p) toMake[p] = generation_ != generation || billingChanged || changedProviders[p];
  return toMake;
}

ReceiptSet::Made ReceiptSet::make(const std::array<bool, 2>& providers, const BillingPreferences& billing,
                                  Ledger& ledger, SourceChanges& changes, const std::function<bool()>* mayTake) const {
  std::array<bool, 2> took{false, false};
  auto run = [&](Provider provider) {
    std::vector<std::pair<const std::string*, Source*>> sources;
    size_t draftCount = 0;
    auto take = [&](const std::string& path, Source& source) {
      if (source.provider != provider) return;
      sources.emplace_back(&path, &source);
      draftCount += source.drafts.size();
    };
    for (auto& [path, source] : ledger.sources) {
      if (!changes.count(path)) take(path, source);
    }
    for (auto& [path, source] : changes) take(path, source);
    std::sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) {
      if (a.second->stamp.modified != b.second->stamp.modified) {
        return a.second->stamp.modified < b.second->stamp.modified;
      }
      return text::less(*a.first, *b.first);
    });
    // Each source's drafts are kept in id order (see LedgerCache and LogImport).
    std::vector<Draft*> drafts;
    drafts.reserve(draftCount);
    for (const auto& entry : sources) {
      for (Draft& d : entry.second->drafts) drafts.push_back(&d);
    }
    std::vector<Receipt> receipts;
    if (mayTake) {
      bool& tookHere = took[providerIndex(provider)];
      receipts = reconciler::receiptsTaking(drafts, provider, billing, pricing_, [&] {
        return tookHere = (*mayTake)();
      });
    } else {
      receipts = reconciler::receipts(std::vector<const Draft*>(drafts.begin(), drafts.end()), provider, billing,
                                      pricing_);
    }
    std::sort(receipts.begin(), receipts.end(), receiptOrder);
    return receipts;
  };
  // The provider with more drafts is reconciled on this thread, the other
  // one beside it. glibc gives each thread an arena of its own, and the
  // larger list of receipts then takes memory that this thread's reading
  // let go of, instead of fresh pages.
  std::array<size_t, 2> drafts{};
  auto count = [&](const Source& source) { drafts[providerIndex(source.provider)] += source.drafts.size(); };
  for (const auto& [path, source] : ledger.sources) {
    if (!changes.count(path)) count(source);
  }
  for (const auto& [path, source] : changes) count(source);
  const size_t here = drafts[0] >= drafts[1] ? 0 : 1;
  const size_t beside = 1 - here;
  std::array<std::vector<Receipt>, 2> byProvider;
  std::future<std::vector<Receipt>> other;
  if (providers[beside]) other = std::async(std::launch::async, run, kAllProviders[beside]);
  if (providers[here]) byProvider[here] = run(kAllProviders[here]);
  if (providers[beside]) byProvider[beside] = other.get();
  // The provider left as it was keeps its receipts: copied from the list,
  // which is the only one kept (the app may still hold the old list).
  for (size_t p = 0; p < 2; ++p) {
    if (providers[p]) continue;
    for (const Receipt& r : *kept_) {
      if (r.provider == kAllProviders[p]) byProvider[p].push_back(r);
    }
  }

  // The larger list takes the other one in: the receipts are moved once,
  // and never held twice.
  std::vector<Receipt>& larger = byProvider[0].size() >= byProvider[1].size() ? byProvider[0] : byProvider[1];
  std::vector<Receipt>& smaller = &larger == &byProvider[0] ? byProvider[1] : byProvider[0];
  auto all = std::make_shared<std::vector<Receipt>>(std::move(larger));
  const size_t middle = all->size();
  all->reserve(middle + smaller.size());
  std::move(smaller.begin(), smaller.end(), std::back_inserter(*all));
  std::vector<Receipt>().swap(smaller);
  std::inplace_merge(all->begin(), all->begin() + static_cast<std::ptrdiff_t>(middle), all->end(), receiptOrder);
  return Made{std::move(all), took[0] || took[1]};
}

void ReceiptSet::keep(std::shared_ptr<const std::vector<Receipt>> receipts, const BillingPreferences& billing,
                      uint64_t generation) {
  kept_ = std::move(receipts);
  billing_ = billing;
  generation_ = generation;
}

}  // namespace tq
