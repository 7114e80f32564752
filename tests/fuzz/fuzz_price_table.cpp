// Price-table files from arbitrary bytes. Besides not crashing (the rates
// go through Decimal arithmetic with any digits and exponents): a table that
// reads, written again as JSON, reads back the same, and priced next to the
// shipped table, every model it names gets the quote its matching rate
// costs, for counts small and at the limits.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pricing/price_table.h"
#include "core/pricing/pricing.h"
#include "core/records/provider.h"
#include "core/support/json_writer.h"

namespace {

// Aborts instead of using assert, so a broken promise stops the run in builds with NDEBUG too.
void check(bool condition) {
  if (!condition) std::abort();
}

// An absent value writes no key at all, not a null, so that the second read has to leave the field
// absent again for same() to hold.
void optionalDecimal(tq::JsonWriter& w, const char* key, const std::optional<tq::Decimal>& value) {
  if (value) w.key(key).decimal(*value);
}

// Writes the table under the keys that decodePriceTable is given again below. A new member of Rate
// needs a line here and one in same(): missing here, its value is lost on the way; missing there,
// the loss goes unnoticed.
std::string encode(const tq::PriceTable& table) {
  tq::JsonWriter w;
  w.beginObject();
  w.key("version").string(table.version);
  w.key("rates").beginArray();
  for (const tq::PriceTable::Rate& rate : table.rates) {
    w.beginObject();
    w.key("provider").string(tq::rawValue(rate.provider));
    w.key("models").beginArray();
    for (const std::string& model : rate.models) w.string(model);
    w.endArray();
    w.key("input").decimal(rate.input);
    optionalDecimal(w, "cacheRead", rate.cacheRead);
    optionalDecimal(w, "cacheWrite", rate.cacheWrite);
    optionalDecimal(w, "hourCacheWrite", rate.hourCacheWrite);
    w.key("output").decimal(rate.output);
    if (rate.largeInputThreshold) w.key("largeInputThreshold").integer(*rate.largeInputThreshold);
    optionalDecimal(w, "largeInputMultiplier", rate.largeInputMultiplier);
    optionalDecimal(w, "largeOutputMultiplier", rate.largeOutputMultiplier);
    if (rate.cacheDurationAffectsPrice) w.key("cacheDurationAffectsPrice").boolean(*rate.cacheDurationAffectsPrice);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.take();
}

bool same(const tq::PriceTable::Rate& a, const tq::PriceTable::Rate& b) {
  return a.provider == b.provider && a.models == b.models && a.input == b.input && a.cacheRead == b.cacheRead &&
         a.cacheWrite == b.cacheWrite && a.hourCacheWrite == b.hourCacheWrite && a.output == b.output &&
         a.largeInputThreshold == b.largeInputThreshold && a.largeInputMultiplier == b.largeInputMultiplier &&
         a.largeOutputMultiplier == b.largeOutputMultiplier && a.cacheDurationAffectsPrice == b.cacheDurationAffectsPrice;
}

// Loaded on the first call and kept for the whole run. The lambda returns by value, so the table
// is a copy that outlives the local `pricing`.
const tq::PriceTable& shippedTable() {
  static const tq::PriceTable table = [] {
    auto pricing = tq::Pricing::load();
    check(pricing.ok() && !pricing->tables().empty());
    return pricing->tables().begin()->second;
  }();
  return table;
}

// Token counts of one call: ordinary ones, and ones at the limits.
std::vector<tq::Sample> samplesFor(const std::string& model, const std::string& version) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The first four counts are input, cache read, cache write and output. In the second row 10000
  // of the 22964 tokens written to the cache are hour-long writes; the last row has negative input
  // and output.
  const struct {
    tq::Tokens tokens;
    int64_t hourCacheWrite;
  } counts[] = {{{1200, 0, 0, 300, 0}, 0},
                {{6, 38000, 22964, 3632, 0}, 10000},
                {{kMax, kMax, kMax, kMax, kMax}, kMax},
                {{-5, 0, 0, -7, 0}, 0}};
  std::vector<tq::Sample> samples;
  for (const auto& c : counts) {
    tq::Sample& s = samples.emplace_back();
    s.model = model;
    s.rateVersion = version;
    s.tokens = c.tokens;
    s.hourCacheWrite = c.hourCacheWrite;
  }
  return samples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto table = tq::decodePriceTable(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!table.ok()) return 0;

  auto again = tq::decodePriceTable(encode(*table));
  // The sizes are compared before the loop below, which indexes both lists with one counter.
  check(again.ok() && again->version == table->version && again->rates.size() == table->rates.size());
  for (size_t i = 0; i < table->rates.size(); ++i) check(same(again->rates[i], table->rates[i]));

  auto pricing = tq::Pricing::fromTables({shippedTable(), *table});
  // Two tables of one version must be refused, and that is the sole reason to refuse a table that
  // has been read.
  check(pricing.ok() == (table->version != shippedTable().version));
  if (!pricing.ok()) return 0;
  size_t priced = 0;
  for (const tq::PriceTable::Rate& rate : table->rates) {
    for (const std::string& model : rate.models) {
      // The cap counts names over all rates together, so one input prices at most 16 names with
      // four samples each, 64 in all.
      if (++priced > 16) return 0;
      for (const tq::Sample& sample : samplesFor(model, table->version)) {
        const auto match = pricing->rate(sample, rate.provider);
        const auto quote = pricing->quote(sample, rate.provider);
        // The table the sample is stamped with lists the name as it is.
        if (std::all_of(model.begin(), model.end(), [](char c) { return c > 0 && !(c >= 'A' && c <= 'Z'); })) {
          // A name such as `gpt-5` must find a rate; one with capitals, such as `GPT-5`, may go
          // without.
          check(match.has_value());
        }
        // Having no quote is accepted, even with a match. A quote needs a match, and must carry
        // its version and the exact amount its rate costs; the order of the tests keeps an empty
        // match from being read.
        check(!quote || (match && quote->version == match->version && quote->amount == *match->rate->cost(sample)));
        // The results are dropped: these two calls just have to survive the extreme counts.
        static_cast<void>(rate.costIsEstimated(sample));
        static_cast<void>(rate.minimumInputCost(sample.tokens.input));
      }
    }
  }
  return 0;
}
