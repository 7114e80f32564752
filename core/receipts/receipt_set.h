// ReceiptSet: the receipts of the ledger, newest first (equal dates by id in
// text order), kept from one refresh to the next. The reconciler makes each
// provider's receipts from all of its drafts; a refresh makes again only the
// providers whose sources changed, or both when the billing changed or the
// kept receipts are not those of the ledger as it stands, and copies the
// other provider's from the kept list.
//
// Making them is the costly part of a refresh: the two providers are made
// on two threads, and the lists are merged by moving each receipt once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/pricing/pricing.h"
#include "core/receipts/ledger.h"
#include "core/records/billing.h"
#include "core/records/receipt.h"

namespace tq {

// The order receipts are shown in: newest first, equal dates by id in text order.
bool receiptOrder(const Receipt& a, const Receipt& b);

class ReceiptSet {
 public:
  // `pricing` outlives the set.
  explicit ReceiptSet(const Pricing& pricing) : pricing_(pricing) {}

  // Which providers to make again, by providerIndex: those whose sources
  // changed, or both when `billing` differs from the kept receipts' or they
  // are not of the ledger `generation` (see LedgerCache::generation).
  std::array<bool, 2> stale(const std::array<bool, 2>& changedProviders, const BillingPreferences& billing,
                            uint64_t generation) const;

  struct Made {
    std::shared_ptr<const std::vector<Receipt>> receipts;
    bool tookApart = false;  // drafts of `ledger` or `changes` were taken apart
  };
  // The receipts of `ledger` with `changes` applied: those of `providers`
  // made again, those of the others copied from the kept ones. With
  // `mayTake`, the drafts they are made from are taken apart as they go
  // once it answered true (see reconciler::receiptsTaking).
  Made make(const std::array<bool, 2>& providers, const BillingPreferences& billing, Ledger& ledger,
            SourceChanges& changes, const std::function<bool()>* mayTake = nullptr) const;

  // Keeps `receipts` as those of the ledger `generation` made with `billing`.
  void keep(std::shared_ptr<const std::vector<Receipt>> receipts, const BillingPreferences& billing,
            uint64_t generation);
  const std::shared_ptr<const std::vector<Receipt>>& kept() const { return kept_; }
  // The kept receipts are stale for every ledger (the prices changed), so
  // the next refresh makes both providers' again.
  void forget() { generation_.reset(); }

 private:
  const Pricing& pricing_;
  std::shared_ptr<const std::vector<Receipt>> kept_ = std::make_shared<std::vector<Receipt>>();
  BillingPreferences billing_;
  std::optional<uint64_t> generation_;  // of the ledger whose receipts of both providers kept_ holds
};

}  // namespace tq
