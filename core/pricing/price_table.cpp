// Price tables: the JSON form of one table file and the dollar arithmetic of
// one rate. Every amount is exact Decimal arithmetic applied in the order the
// comments write it; at the 38-digit limit that order fixes the result.

#include "core/pricing/price_table.h"

#include <string>
#include <string_view>

#include "core/records/records_json.h"
#include "core/support/json_fields.h"
#include "core/support/json_read.h"

namespace tq {

namespace {

using json::Value;

// Prices are per million tokens.
constexpr int kPerMillionPlaces = 6;

bool readModels(Value v, std::vector<std::string>& out, std::string& err) {
  out.clear();
  return json::forEachElement(v, err, [&](Value element) {
    std::string model;
    if (!json::readString(element, model, err)) return false;
    out.push_back(std::move(model));
    return true;
  });
}

using Rate = PriceTable::Rate;
using E = std::string;
using json::kOptional;
using json::kRequired;

// A table file is only ever read: its members have no writer.
constexpr json::Field<Rate> kRate[] = {
    {"provider", kRequired, [](Value v, Rate& r, E& e) { return readJson(v, r.provider, e); }, nullptr},
    {"models", kRequired, [](Value v, Rate& r, E& e) { return readModels(v, r.models, e); }, nullptr},
    {"input", kRequired, [](Value v, Rate& r, E& e) { return json::readDecimal(v, r.input, e); }, nullptr},
    {"cacheRead", kOptional,
     [](Value v, Rate& r, E& e) { return json::readOptional(v, r.cacheRead, e, json::readDecimal); }, nullptr},
    {"cacheWrite", kOptional,
     [](Value v, Rate& r, E& e) { return json::readOptional(v, r.cacheWrite, e, json::readDecimal); }, nullptr},
    {"hourCacheWrite", kOptional,
     [](Value v, Rate& r, E& e) { return json::readOptional(v, r.hourCacheWrite, e, json::readDecimal); }, nullptr},
    {"output", kRequired, [](Value v, Rate& r, E& e) { return json::readDecimal(v, r.output, e); }, nullptr},
    {"largeInputThreshold", kOptional,
     [](Value v, Rate& r, E& e) { return json::readOptional(v, r.largeInputThreshold, e, json::readInt64); }, nullptr},
    {"largeInputMultiplier", kOptional,
     [](Value v, Rate& r, E& e) { return json::readOptional(v, r.largeInputMultiplier, e, json::readDecimal); },
     nullptr},
    {"largeOutputMultiplier", kOptional,
     [](Value v, Rate& r, E& e) { return json::readOptional(v, r.largeOutputMultiplier, e, json::readDecimal); },
     nullptr},
    {"cacheDurationAffectsPrice", kOptional,
     [](Value v, Rate& r, E& e) { return json::readOptional(v, r.cacheDurationAffectsPrice, e, json::readBool); },
     nullptr},
};

bool readRate(Value v, Rate& out, std::string& err) {
  Rate rate;
  if (!json::readFields(v, kRate, rate, err)) return false;
  out = std::move(rate);
  return true;
}

// The table's own two members stay out of a field table: an error inside
// "rates" names the rate by its place, and one about the array itself has
// never been prefixed.
constexpr const char* kVersionKey = "version";
constexpr const char* kRatesKey = "rates";

bool readTable(Value v, PriceTable& out, std::string& err) {
  json::RequiredKeys required{kVersionKey, kRatesKey};
  PriceTable table;
  bool ok = json::forEachMember(v, err, [&](std::string_view key, Value value) {
    required.saw(key);
    if (key == kVersionKey) return json::inMember(json::readString(value, table.version, err), key, err);
    if (key == kRatesKey) {
      table.rates.clear();
      return json::forEachElement(value, err, [&](Value element) {
        PriceTable::Rate rate;
        if (!readRate(element, rate, err)) {
          err = "\"" + std::string(kRatesKey) + "\"[" + std::to_string(table.rates.size()) + "]: " + err;
          return false;
        }
        table.rates.push_back(std::move(rate));
        return true;
      });
    }
    return true;
  });
  if (!ok || !required.check(err)) return false;
  out = std::move(table);
  return true;
}

}  // namespace

Expected<PriceTable> decodePriceTable(std::string_view json) {
  return json::decodeDocument<PriceTable>(json, readTable);
}

std::optional<Decimal> PriceTable::Rate::cost(const Sample& sample) const {
  const Tokens& t = sample.tokens;
  if (t.cacheRead != 0 && !cacheRead) return std::nullopt;
  if (t.cacheWrite != 0 && !cacheWrite) return std::nullopt;
  if (sample.hourCacheWrite != 0 && !hourCacheWrite) return std::nullopt;

  // Saturating: a sum past int64_t is certainly above any threshold.
  const bool large = largeInputThreshold && t.totalInput() >= *largeInputThreshold;

  // The terms are added in the order of the price formula. A term whose
  // count is 0 adds an exact 0, and a factor of 1 multiplies exactly, so
  // leaving them out gives the same value while sparing most of the work
  // (most calls have only two or three non-zero counts).
  Decimal inputPart;
  auto addTerm = [&inputPart](int64_t count, const Decimal& price) {
    if (count != 0) inputPart = inputPart + Decimal(count) * price;
  };
  addTerm(t.input, input);
  if (t.cacheRead != 0) addTerm(t.cacheRead, *cacheRead);
  // The one-hour writes are part of cacheWrite; the rest pay the standard
  // write price. The difference is taken in Decimal so that no pair of
  // counts can overflow. A price that is absent here has a count of 0.
  if (t.cacheWrite != sample.hourCacheWrite) {
    const Decimal standardWrites = Decimal(t.cacheWrite) - Decimal(sample.hourCacheWrite);
    inputPart = inputPart + standardWrites * cacheWrite.value_or(Decimal());
  }
  if (sample.hourCacheWrite != 0) addTerm(sample.hourCacheWrite, *hourCacheWrite);
  if (large && largeInputMultiplier) inputPart = inputPart * *largeInputMultiplier;

  Decimal amount = inputPart;
  if (t.output != 0) {
    Decimal outputPart = Decimal(t.output) * output;
    if (large && largeOutputMultiplier) outputPart = outputPart * *largeOutputMultiplier;
    amount = amount + outputPart;
  }
  return amount.dividedByPowerOfTen(kPerMillionPlaces);
}

bool PriceTable::Rate::costIsEstimated(const Sample& sample) const {
  return (cacheDurationAffectsPrice.value_or(false) && sample.tokens.cacheWrite > 0) ||
         sample.cacheDurationUnknown.value_or(false);
}

Decimal PriceTable::Rate::minimumInputCost(int64_t tokens) const {
  // Re-sent input may all come from the cache, so the cheaper price is the floor.
  const Decimal unit = cacheRead && *cacheRead < input ? *cacheRead : input;
  const bool large = largeInputThreshold && tokens >= *largeInputThreshold && largeInputMultiplier;
  const Decimal factor = large ? *largeInputMultiplier : Decimal(1);
  return (Decimal(tokens) * unit * factor).dividedByPowerOfTen(kPerMillionPlaces);
}

}  // namespace tq
