// Turns the drafts of one provider, gathered from every log file, into priced
// receipts: one per prompt and one per stretch of usage no prompt was found
// for. A pure function: it keeps no state, does no input or output and cannot
// fail; the receipts own copies of everything they hold, so the drafts may be
// dropped as soon as it returns. Safe to call from any thread.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "core/pricing/pricing.h"
#include "core/records/billing.h"
#include "core/records/draft.h"
#include "core/records/provider.h"
#include "core/records/receipt.h"

namespace tq::reconciler {

// `drafts` are all drafts of `provider`, in the order that decides which copy
// of a duplicated draft wins: source files by modification time ascending
// (then by path in text order), and within a file by draft id in text order.
// The result is in no meaningful order.
//
// The drafts are taken by pointer because the ledger keeps them per source
// file: the caller gathers pointers instead of copying hundreds of thousands
// of drafts into one list. REQUIRES: no null pointers.
std::vector<Receipt> receipts(std::span<const Draft* const> drafts, Provider provider,
                              const BillingPreferences& billing, const Pricing& pricing);

// The same for a caller that has no further use for the drafts: each
// receipt takes its draft's id, session and prompt instead of copying them,
// and a draft's samples are let go as soon as the last receipt reading one
// of them is made, their pages given back to the system as they add up. The
// receipts then grow into the room the drafts leave instead of coming on top
// of them. Every draft is left without samples; those that stood for their
// id are left without id, session and prompt too.
//
// `mayTake`, when given, is called once before anything is taken, after the
// work that only reads the drafts (so others may still read them until it
// returns); when it answers false, nothing is taken.
std::vector<Receipt> receiptsTaking(std::span<Draft* const> drafts, Provider provider,
                                    const BillingPreferences& billing, const Pricing& pricing,
                                    const std::function<bool()>& mayTake = {});

// The same for drafts already held in one list.
std::vector<Receipt> receipts(const std::vector<Draft>& drafts, Provider provider,
                              const BillingPreferences& billing, const Pricing& pricing);

}  // namespace tq::reconciler
