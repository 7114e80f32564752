// Price tables: the JSON form of one table file and the dollar arithmetic of
// one rate. Every amount is exact Decimal arithmetic applied in the order the
// comments write it; at the 38-digit limit that order fixes the result.

#include "core/pricing/price_table.h"

#include <string>
#include <string_view>

#include "core/records/records_json.h"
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

bool readRate(Value v, PriceTable::Rate& out, std::string& err) {
  json::RequiredKeys required{"provider", "models", "input", "output"};
  PriceTable::Rate rate;
  bool ok = json::forEachMember(v, err, [&](std::string_view key, Value value) {
    required.saw(key);
    bool r = true;
    if (key == "provider") r = readJson(value, rate.provider, err);
    else if (key == "models") r = readModels(value, rate.models, err);
    else if (key == "input") r = json::readDecimal(value, rate.input, err);
    else if (key == "cacheRead") r = json::readOptional(value, rate.cacheRead, err, json::readDecimal);
    else if (key == "cacheWrite") r = json::readOptional(value, rate.cacheWrite, err, json::readDecimal);
    else if (key == "hourCacheWrite") r = json::readOptional(value, rate.hourCacheWrite, err, json::readDecimal);
    else if (key == "output") r = json::readDecimal(value, rate.output, err);
    else if (key == "largeInputThreshold")
      r = json::readOptional(value, rate.largeInputThreshold, err, json::readInt64);
    else if (key == "largeInputMultiplier")
      r = json::readOptional(value, rate.largeInputMultiplier, err, json::readDecimal);
    else if (key == "largeOutputMultiplier")
      r = json::readOptional(value, rate.largeOutputMultiplier, err, json::readDecimal);
    else if (key == "cacheDurationAffectsPrice")
      r = json::readOptional(value, rate.cacheDurationAffectsPrice, err, json::readBool);
    return json::inMember(r, key, err);
  });
  if (!ok || !required.check(err)) return false;
  out = std::move(rate);
  return true;
}

bool readTable(Value v, PriceTable& out, std::string& err) {
  json::RequiredKeys required{"version", "rates"};
  PriceTable table;
  bool ok = json::forEachMember(v, err, [&](std::string_view key, Value value) {
    required.saw(key);
    if (key == "version") return json::inMember(json::readString(value, table.version, err), key, err);
    if (key == "rates") {
      table.rates.clear();
      return json::forEachElement(value, err, [&](Value element) {
        PriceTable::Rate rate;
        if (!readRate(element, rate, err)) {
          err = "\"rates\"[" + std::to_string(table.rates.size()) + "]: " + err;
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
