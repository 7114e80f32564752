#include "core/receipts/reconciler.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/records/tokens.h"
#include "core/support/id_index.h"
#include "core/support/decimal.h"
#include "core/support/free_memory.h"
#include "core/support/text.h"

// Implementation details: a ledger holds millions of samples, so every
// working map is an IdIndex from an identifier (the drafts' own strings,
// referred to in place) to a dense number, and the data kept per identifier
// lives in plain vectors indexed by that number. Samples travel as pointers
// into the drafts; nothing is copied until a receipt is built.
//
// Link ownership and sample placement are defined as walks over the drafts
// in id order in which a later claim may displace an earlier one. Both come
// down to keeping the greatest claim in a fixed order whose last criterion
// is the draft id, so the drafts are visited as they lie in memory (the
// caller's order) and ids are compared only where two claims tie: no sort of
// all drafts is needed, and the result does not depend on the visiting order.

namespace tq {

// Samples are found by their ids (see allocate).
inline std::string_view indexText(const Sample* sample) { return sample->id; }

namespace reconciler {
namespace {

constexpr uint32_t kNone = UINT32_MAX;

// One draft after duplicates are merged: the copy whose fields stand, and
// its samples: the draft's own, or for Claude Code copies merged into one,
// a range of the sample pool (their merged set belongs to no single draft).
struct Entry {
  const Draft* draft = nullptr;
  uint32_t index = 0;  // the draft's place among the caller's drafts
  bool incomplete = false;
  bool pooled = false;     // the samples are pool[firstSample, firstSample + sampleCount)
  size_t firstSample = 0;  // with pooled
  size_t sampleCount = 0;

  const Draft& operator*() const { return *draft; }
  const Draft* operator->() const { return draft; }
  bool prompted() const { return draft->prompt.has_value(); }
};

struct MergedDrafts {
  std::vector<Entry> entries;
  std::vector<const Sample*> pool;  // only merged copies' samples: most drafts have no copy

  const Sample* sample(const Entry& entry, size_t k) const {
    return entry.pooled ? pool[entry.firstSample + k] : &entry.draft->samples[k];
  }
};

Entry entryFor(const Draft& draft, uint32_t index) {
  return Entry{&draft, index, draft.incomplete, false, 0, draft.samples.size()};
}

// The samples of both copies by id; at equal totals the later copy's sample
// wins, a smaller one never replaces a larger one. An id listed twice within
// one copy is settled by the same rule.
void mergeSamples(Entry& stored, const Draft& copy, MergedDrafts& merged, CompactIdIndex& ids) {
  std::vector<const Sample*>& pool = merged.pool;
  ids.reset(stored.sampleCount + copy.samples.size());
  const size_t first = pool.size();
  auto put = [&](const Sample* sample) {
    bool added = false;
    const uint32_t n = ids.add(sample->id, added);
    if (added) {
      pool.push_back(sample);
    } else if (sample->tokens.total() >= pool[first + n]->tokens.total()) {
      pool[first + n] = sample;
    }
  };
  for (size_t k = 0; k < stored.sampleCount; ++k) put(merged.sample(stored, k));
  for (const Sample& sample : copy.samples) put(&sample);
  stored.pooled = true;
  stored.firstSample = first;
  stored.sampleCount = pool.size() - first;
}

// One entry per draft id, in order of first appearance. A prompted copy is
// never replaced by one without prompt. Claude Code logs repeat history
// across files, so its copies pool their samples; a Codex copy replaces the
// earlier one unless it is a cut-off shorter version of a complete one.
MergedDrafts mergeDuplicates(std::span<const Draft* const> drafts, Provider provider) {
  MergedDrafts merged;
  merged.entries.reserve(drafts.size());
  ViewIndex ids(drafts.size());
  CompactIdIndex sampleIDs(0);  // reused by every merge
  for (uint32_t index = 0; index < drafts.size(); ++index) {
    const Draft* draft = drafts[index];
    bool added = false;
    const uint32_t n = ids.add(draft->id, added);
    if (added) {
      merged.entries.push_back(entryFor(*draft, index));
      continue;
    }
    Entry& stored = merged.entries[n];
    if (stored.prompted() && !draft->prompt) continue;
    if (provider == Provider::claude) {
      mergeSamples(stored, *draft, merged, sampleIDs);
      stored.draft = draft;
      stored.index = index;
      stored.incomplete = stored.incomplete && draft->incomplete;
    } else {
      const bool cutOff = draft->samples.size() < stored.sampleCount && !stored.incomplete && draft->incomplete;
      if (!cutOff) stored = entryFor(*draft, index);
    }
  }
  return merged;
}

// Text order of two draft ids. ASCII ids, all there are in practice, take
// text::compare's byte-order path without ICU. Distinct bytes that compose
// to the same text are ordered by their bytes, so no two ids tie.
bool idLess(std::string_view a, std::string_view b) {
  const int order = text::compare(a, b);
  return order != 0 ? order < 0 : a < b;
}

// For each entry, the entry owning its parentKey, or kNone. Of the drafts
// naming one linkKey, the owner is the last prompted one in id order, or the
// first one when none has a prompt: what a walk in id order yields in which
// a draft takes a key nobody owns yet and a prompted draft takes any key.
std::vector<uint32_t> parentOwners(const std::vector<Entry>& entries) {
  ViewIndex links(entries.size());
  std::vector<uint32_t> owners;
  for (uint32_t n = 0; n < entries.size(); ++n) {
    const Draft& draft = *entries[n];
    if (!draft.linkKey) continue;
    bool added = false;
    const uint32_t link = links.add(*draft.linkKey, added);
    if (added) {
      owners.push_back(n);
      continue;
    }
    const Entry& owner = entries[owners[link]];
    const bool takes = draft.prompt ? !owner.prompted() || idLess(owner->id, draft.id)
                                    : !owner.prompted() && idLess(draft.id, owner->id);
    if (takes) owners[link] = n;
  }

  std::vector<uint32_t> parents(entries.size(), kNone);
  for (uint32_t n = 0; n < entries.size(); ++n) {
    const Draft& draft = *entries[n];
    if (!draft.parentKey) continue;
    const uint32_t link = links.find(*draft.parentKey);
    if (link != kNone) parents[n] = owners[link];
  }
  return parents;
}

// The entry whose receipt receives each entry's samples: the first prompted
// draft up its chain of parents, or the entry itself when the chain ends or
// loops back without reaching one. The walk starts at the parent even for a
// prompted entry. Walking every chain from its start would cost the square
// of a chain's length; instead each entry's answer is settled once and
// reused by every chain passing through it.
std::vector<uint32_t> findRoots(const std::vector<Entry>& entries, const std::vector<uint32_t>& parents) {
  enum : uint8_t { kUnsettled, kOnPath, kSettled };
  // reached[n]: the first prompted entry from n on, n included; kNone when
  // the chain ends or loops first.
  std::vector<uint32_t> reached(entries.size(), kNone);
  std::vector<uint8_t> state(entries.size(), kUnsettled);
  std::vector<uint32_t> path;
  auto settle = [&](uint32_t start) {
    path.clear();
    uint32_t found = kNone;
    for (uint32_t at = start; at != kNone; at = parents[at]) {
      if (state[at] == kSettled) {
        found = reached[at];
        break;
      }
      if (state[at] == kOnPath) break;  // a loop without a prompt on it
      if (entries[at].prompted()) {
        state[at] = kSettled;
        reached[at] = found = at;
        break;
      }
      state[at] = kOnPath;
      path.push_back(at);
    }
    for (uint32_t n : path) {
      state[n] = kSettled;
      reached[n] = found;
    }
    return found;
  };

  std::vector<uint32_t> roots(entries.size());
  for (uint32_t n = 0; n < entries.size(); ++n) {
    const uint32_t root = parents[n] == kNone ? kNone : settle(parents[n]);
    roots[n] = root == kNone ? n : root;
  }
  return roots;
}

struct Allocated {
  std::vector<size_t> groupStart;     // per entry, into samples; one extra at the end
  std::vector<const Sample*> samples;  // grouped by receiving entry
  std::vector<bool> incomplete;        // per entry: a draft sending it samples is incomplete
};

// Counts every sample id once: an attributed placement beats an unattributed
// one, a larger call a smaller one, and at equal totals the listing draft
// later in id order wins (within one draft, the later listing). That is the
// greatest placement in one fixed order, so the drafts can be visited as they
// lie in memory and ids are compared only when two placements tie.
Allocated allocate(const MergedDrafts& merged, const std::vector<uint32_t>& roots) {
  const std::vector<Entry>& entries = merged.entries;
  size_t sampleCount = 0;
  for (const Entry& entry : entries) sampleCount += entry.sampleCount;

  Allocated result;
  result.incomplete.assign(entries.size(), false);
  // Keyed by the samples themselves: the n-th key is the sample that
  // sources[n] lists. A sample is counted where it is listed, under that
  // entry's root, so the listing entry is all a placement needs.
  TextIndex<const Sample*> sampleIDs(sampleCount);
  std::vector<uint32_t> sources;
  sources.reserve(sampleCount);

  auto beats = [&](const Sample* sample, uint32_t challenger, const Sample* heldSample, uint32_t held) {
    const bool attributed = entries[roots[challenger]].prompted();
    const bool heldAttributed = entries[roots[held]].prompted();
    if (attributed != heldAttributed) return attributed;
    const int64_t total = sample->tokens.total();
    const int64_t heldTotal = heldSample->tokens.total();
    if (total != heldTotal) return total > heldTotal;
    return challenger == held || idLess(entries[held]->id, entries[challenger]->id);
  };

  // Sample ids and the table they go into are far larger than the caches.
  // Working in batches (start loading every id text, hash them all and start
  // loading their slots, then place them in order) lets the memory loads
  // overlap instead of waiting for each in turn.
  struct Pending {
    const Sample* sample;
    uint32_t source;
    uint64_t hash;
  };
  constexpr size_t kBatch = 32;
  std::vector<Pending> batch;
  batch.reserve(kBatch * 2);
  auto place = [&] {
    for (Pending& p : batch) {
      p.hash = hashText(p.sample->id);
      sampleIDs.prefetch(p.hash);
    }
    for (const Pending& p : batch) {
      bool added = false;
      const uint32_t a = sampleIDs.add(p.sample, p.hash, added);
      if (added) {
        sources.push_back(p.source);
      } else if (beats(p.sample, p.source, sampleIDs.key(a), sources[a])) {
        sources[a] = p.source;
        sampleIDs.replace(a, p.sample);
      }
    }
    batch.clear();
  };

  for (uint32_t n = 0; n < entries.size(); ++n) {
    const Entry& entry = entries[n];
    if (entry.incomplete) result.incomplete[roots[n]] = true;
    for (size_t k = 0; k < entry.sampleCount; ++k) {
      const Sample* sample = merged.sample(entry, k);
      __builtin_prefetch(sample->id.data());
      batch.push_back({sample, n, 0});
    }
    if (batch.size() >= kBatch) place();
  }
  place();
  // The table is the largest thing here: gone before the groups are made.
  result.samples = std::move(sampleIDs).takeKeys();

  // Grouped by a counting sort, keeping placement order within each group:
  // each placement's place is worked out first, then the samples are moved
  // there in place, one cycle of that permutation at a time.
  result.groupStart.assign(entries.size() + 1, 0);
  for (uint32_t source : sources) ++result.groupStart[roots[source] + 1];
  for (size_t n = 1; n < result.groupStart.size(); ++n) result.groupStart[n] += result.groupStart[n - 1];
  {
    std::vector<size_t> next(result.groupStart.begin(), result.groupStart.end() - 1);
    for (uint32_t& source : sources) source = static_cast<uint32_t>(next[roots[source]]++);
  }
  std::vector<uint32_t>& to = sources;  // now each placement's place
  for (size_t start = 0; start < to.size(); ++start) {
    while (to[start] != start) {
      const uint32_t target = to[start];
      std::swap(result.samples[start], result.samples[target]);
      std::swap(to[start], to[target]);
    }
  }
  return result;
}

// Pricing::rate depends only on a sample's model and rateVersion, and a
// ledger holds a handful of distinct pairs among millions of samples, so each
// pair is looked up once and then found again by a short scan (mostly
// rejected on the length alone). Model names are numbered as well: rows
// compare numbers instead of texts.
class RateCache {
 public:
  struct Found {
    uint32_t model = kNone;                  // kNone: the sample names no model
    const PriceTable::Rate* rate = nullptr;  // null: no rate
    const std::string* version = nullptr;    // the table's version, owned by the Pricing
  };

  RateCache(const Pricing& pricing, Provider provider) : pricing_(pricing), provider_(provider), models_(64) {}

  Found find(const Sample& sample) {
    if (!sample.model) return {};
    for (const Pair& pair : pairs_) {
      if (pair.model == *sample.model && pair.stamped == sample.rateVersion.has_value() &&
          (!pair.stamped || pair.rateVersion == *sample.rateVersion)) {
        return pair.found;
      }
    }

    Pair pair{*sample.model, sample.rateVersion.has_value(), {}, {}};
    bool added = false;
    pair.found.model = models_.add(*sample.model, added);
    if (added) names_.push_back({*sample.model, text::isAscii(*sample.model)});
    if (sample.rateVersion) {
      pair.rateVersion = *sample.rateVersion;
      if (auto match = pricing_.rate(sample, provider_)) {
        pair.found.rate = match->rate;
        pair.found.version = &match->table->version;
      }
    }
    pairs_.push_back(pair);
    return pair.found;
  }

  std::string_view name(uint32_t model) const { return model == kNone ? std::string_view() : names_[model].text; }
  bool ascii(uint32_t model) const { return model == kNone || names_[model].ascii; }

 private:
  struct Pair {
    std::string_view model;
    bool stamped;  // the samples carry a rateVersion
    std::string_view rateVersion;
    Found found;
  };
  struct Name {
    std::string_view text;
    bool ascii;
  };

  const Pricing& pricing_;
  Provider provider_;
  std::vector<Pair> pairs_;
  IdIndex models_;
  std::vector<Name> names_;  // by model number
};

// What Pricing::quote gives, on a rate already found (the version comes with
// the rate).
struct CallPrice {
  std::optional<Decimal> amount;  // none: unpriced
  bool estimated = false;         // rests on an assumed cache lifetime
};

CallPrice priceOf(const Sample& sample, const PriceTable::Rate* rate) {
  if (rate == nullptr) return {};
  return CallPrice{rate->cost(sample), rate->costIsEstimated(sample)};
}

// One model row of a receipt while it is summed. Two samples share a row when
// model name, table version and the three estimate flags are equal; the
// receipt's approximate flag is the same for all its rows.
struct Row {
  uint32_t model;               // RateCache number, kNone: no name
  const std::string* version;   // null exactly when unpriced
  bool inferredTokens;
  bool priceEstimated;
  const Sample* first;          // whose model name the row shows
  Tokens tokens;
  Decimal equivalentUSD;        // meaningful when priced
};

int compareText(std::string_view a, std::string_view b, bool ascii) {
  if (!ascii) return text::compare(a, b);
  const int order = a.compare(b);
  return (order > 0) - (order < 0);
}

// By model name, then table version, exact counts before inferred ones.
// Rows alike in all three differ in their price flag; ordering by it too
// keeps receipts of equal input equal.
bool rowOrder(const Row& a, const Row& b, const RateCache& cache) {
  if (a.model != b.model) {
    const int order = compareText(cache.name(a.model), cache.name(b.model), cache.ascii(a.model) && cache.ascii(b.model));
    if (order != 0) return order < 0;
  }
  if (a.version != b.version) {
    const int order = text::compare(a.version ? *a.version : "", b.version ? *b.version : "");
    if (order != 0) return order < 0;
  }
  if (a.inferredTokens != b.inferredTokens) return !a.inferredTokens;
  return a.priceEstimated < b.priceEstimated;
}

// `rows` and `order` are scratch space, kept by the caller across receipts.
std::vector<ModelUsage> modelRows(const Sample* const* samples, size_t count, bool approximate, RateCache& cache,
                                  std::vector<Row>& rows, std::vector<uint32_t>& order) {
  rows.clear();
  for (size_t k = 0; k < count; ++k) {
    const Sample& sample = *samples[k];
    const RateCache::Found found = cache.find(sample);
    const CallPrice q = priceOf(sample, found.rate);
    const std::string* version = q.amount ? found.version : nullptr;
    const bool priceEstimated = sample.estimated || approximate || (q.amount && q.estimated);

    auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) {
      return r.model == found.model && r.version == version && r.inferredTokens == sample.estimated &&
             r.priceEstimated == priceEstimated;
    });
    if (row == rows.end()) {
      rows.push_back({found.model, version, sample.estimated, priceEstimated, &sample, Tokens{}, Decimal()});
      row = rows.end() - 1;
    }
    row->tokens += sample.tokens;
    if (q.amount) row->equivalentUSD += *q.amount;
  }
  // Rows are large; sorting their numbers moves less.
  order.resize(rows.size());
  for (uint32_t n = 0; n < rows.size(); ++n) order[n] = n;
  if (rows.size() > 1) {
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return rowOrder(rows[a], rows[b], cache); });
  }

  std::vector<ModelUsage> usages(rows.size());
  for (size_t n = 0; n < rows.size(); ++n) {
    const Row& row = rows[order[n]];
    ModelUsage& usage = usages[n];
    usage.model = row.first->model;
    usage.tokens = row.tokens;
    usage.estimated = row.inferredTokens || approximate;
    usage.priceEstimated = row.priceEstimated;
    if (row.version) {
      usage.equivalentUSD = row.equivalentUSD;
      usage.rateVersion = *row.version;
    }
    usage.tokenCountInferred = row.inferredTokens;
    usage.promptAttributionEstimated = approximate;
  }
  return usages;
}

// The least the input of the draft's last observed call would cost to send
// again. Looks at the draft's own samples, wherever they were counted.
std::optional<InputEstimate> repeatedInputEstimate(const Entry& entry, const MergedDrafts& merged,
                                                   RateCache& cache) {
  const Sample* last = nullptr;
  for (size_t k = 0; k < entry.sampleCount; ++k) {
    const Sample* sample = merged.sample(entry, k);
    if (!sample->observedAt) continue;
    if (last == nullptr || *sample->observedAt > *last->observedAt ||
        (*sample->observedAt == *last->observedAt && text::compare(sample->id, last->id) > 0)) {
      last = sample;
    }
  }
  if (last == nullptr || last->estimated || !last->model) return std::nullopt;
  const int64_t tokens = last->tokens.totalInput();
  if (tokens <= 0) return std::nullopt;
  const PriceTable::Rate* rate = cache.find(*last).rate;
  if (rate == nullptr) return std::nullopt;
  return InputEstimate{*last->model, tokens, rate->minimumInputCost(tokens)};
}

// Whether entry `n`'s receipt is made, and whether it looks at the entry's
// own samples for the estimate of repeated input.
bool makesReceipt(const Draft& draft, size_t count) { return draft.prompt || count > 0; }
bool estimatesRepeatedInput(const Draft& draft, bool incomplete) {
  return draft.prompt && !draft.approximate && !incomplete;
}

// When each draft's samples are read for the last time while receipts are
// made: the drafts in the order of the entry after whose receipt they may go.
class Release {
 public:
  Release(std::span<Draft* const> drafts, const MergedDrafts& merged, const Allocated& allocated) : drafts_(drafts) {
    // A sample's draft is found by its address: each draft's samples lie in
    // one block.
    ranges_.reserve(drafts.size());
    for (uint32_t d = 0; d < drafts.size(); ++d) {
      const std::vector<Sample>& samples = drafts[d]->samples;
      if (!samples.empty()) ranges_.push_back({samples.data(), samples.data() + samples.size(), d});
    }
    std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });

    // lastUse[d]: one past the entry whose receipt reads draft d last (0: none does).
    std::vector<uint32_t> lastUse(drafts.size(), 0);
    auto use = [&](const Sample* sample, uint32_t n) {
      const uint32_t d = owner(sample);
      lastUse[d] = std::max(lastUse[d], n + 1);
    };
    for (uint32_t n = 0; n < merged.entries.size(); ++n) {
      const Entry& entry = merged.entries[n];
      const size_t first = allocated.groupStart[n];
      const size_t count = allocated.groupStart[n + 1] - first;
      if (!makesReceipt(*entry, count)) continue;
      for (size_t k = 0; k < count; ++k) use(allocated.samples[first + k], n);
      if (estimatesRepeatedInput(*entry, allocated.incomplete[n])) {
        for (size_t k = 0; k < entry.sampleCount; ++k) use(merged.sample(entry, k), n);
      }
    }
    // A counting sort by lastUse.
    start_.assign(merged.entries.size() + 2, 0);
    for (uint32_t last : lastUse) ++start_[last + 1];
    for (size_t n = 1; n < start_.size(); ++n) start_[n] += start_[n - 1];
    std::vector<uint32_t> next(start_.begin(), start_.end() - 1);
    order_.resize(drafts.size());
    for (uint32_t d = 0; d < drafts.size(); ++d) order_[next[lastUse[d]]++] = d;
    ranges_ = {};
  }

  // Lets go of the samples no receipt reads (before the first one is made).
  void unread() { release(0); }
  // Lets go of the samples read last by entry `n`'s receipt, once it is made.
  void after(uint32_t n) { release(n + 1); }

 private:
  struct Range {
    const Sample* begin;
    const Sample* end;
    uint32_t draft;
  };

  uint32_t owner(const Sample* sample) const {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), sample,
                               [](const Sample* s, const Range& r) { return s < r.begin; });
    return std::prev(it)->draft;
  }

  void release(uint32_t use) {
    for (size_t k = start_[use]; k < start_[use + 1]; ++k) {
      std::vector<Sample>& samples = drafts_[order_[k]]->samples;
      for (const Sample& sample : samples) freed_ += sizeof(Sample) + sample.id.size();
      std::vector<Sample>().swap(samples);
    }
    if (freed_ >= kGiveBackAfterBytes) {
      giveBackFreedMemory();
      freed_ = 0;
    }
  }

  static constexpr size_t kGiveBackAfterBytes = 16u << 20;

  std::span<Draft* const> drafts_;
  std::vector<Range> ranges_;
  std::vector<size_t> start_;    // per use, into order_; one extra at the end
  std::vector<uint32_t> order_;  // draft numbers by last use
  size_t freed_ = 0;             // bytes let go since pages were last given back
};

// Makes the receipts; with `taking`, the drafts behind `drafts` are taken
// apart as they go (see receiptsTaking).
std::vector<Receipt> makeReceipts(std::span<const Draft* const> drafts, std::span<Draft* const> taking,
                                  const std::function<bool()>& mayTake, Provider provider,
                                  const BillingPreferences& billing, const Pricing& pricing) {
  const MergedDrafts merged = mergeDuplicates(drafts, provider);
  const std::vector<uint32_t> roots = findRoots(merged.entries, parentOwners(merged.entries));
  const Allocated allocated = allocate(merged, roots);
  std::optional<Release> release;
  if (!taking.empty() && (!mayTake || mayTake())) {
    release.emplace(taking, merged, allocated);
    release->unread();
  }

  RateCache cache(pricing, provider);
  std::vector<Row> rows;
  std::vector<uint32_t> rowNumbers;
  std::vector<Receipt> result;
  result.reserve(merged.entries.size());
  for (uint32_t n = 0; n < merged.entries.size(); ++n) {
    const Entry& entry = merged.entries[n];
    const Draft& draft = *entry;
    const size_t first = allocated.groupStart[n];
    const size_t count = allocated.groupStart[n + 1] - first;
    if (!makesReceipt(draft, count)) continue;

    Receipt& receipt = result.emplace_back();
    receipt.provider = provider;
    receipt.date = draft.date;
    receipt.models = modelRows(allocated.samples.data() + first, count, draft.approximate, cache, rows, rowNumbers);
    receipt.billing = billing.billingFor(draft.id, provider);
    receipt.billingEvidence = BillingPreferences::evidenceFor(receipt.billing);
    receipt.quotaChange = draft.quotaChange;
    receipt.approximateAttribution = draft.approximate;
    receipt.incomplete = allocated.incomplete[n];
    if (estimatesRepeatedInput(draft, receipt.incomplete)) {
      receipt.repeatedInputEstimate = repeatedInputEstimate(entry, merged, cache);
    }
    if (release) {
      // No later step reads the texts of the draft standing for this id.
      Draft& taken = *taking[entry.index];
      receipt.id = std::move(taken.id);
      receipt.sessionID = std::move(taken.sessionID);
      receipt.workplace = std::move(taken.workplace);
      receipt.prompt = std::move(taken.prompt);
      release->after(n);
    } else {
      receipt.id = draft.id;
      receipt.sessionID = draft.sessionID;
      receipt.workplace = draft.workplace;
      receipt.prompt = draft.prompt;
    }
  }
  return result;
}

}  // namespace

std::vector<Receipt> receipts(std::span<const Draft* const> drafts, Provider provider,
                              const BillingPreferences& billing, const Pricing& pricing) {
  return makeReceipts(drafts, {}, {}, provider, billing, pricing);
}

std::vector<Receipt> receiptsTaking(std::span<Draft* const> drafts, Provider provider,
                                    const BillingPreferences& billing, const Pricing& pricing,
                                    const std::function<bool()>& mayTake) {
  const std::vector<const Draft*> reading(drafts.begin(), drafts.end());
  return makeReceipts(reading, drafts, mayTake, provider, billing, pricing);
}

std::vector<Receipt> receipts(const std::vector<Draft>& drafts, Provider provider, const BillingPreferences& billing,
                              const Pricing& pricing) {
  std::vector<const Draft*> pointers;
  pointers.reserve(drafts.size());
  for (const Draft& draft : drafts) pointers.push_back(&draft);
  return receipts(std::span<const Draft* const>(pointers), provider, billing, pricing);
}

}  // namespace reconciler
}  // namespace tq
