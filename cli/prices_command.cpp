// tallyquill prices: the price tables in use and where each came from, the
// models of the user's receipts with the rate that prices their new usage
// or none, and where a table of the user's own goes. With --template, a
// table for the unpriced models, ready to fill in and save there.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/receipt_text.h"
#include "core/pricing/model_name.h"
#include "core/pricing/pricing.h"
#include "core/receipts/model_tally.h"
#include "core/support/calendar.h"
#include "core/support/instant.h"
#include "core/support/json_writer.h"
#include "core/support/money_format.h"

namespace tq::cli {

namespace {

namespace fs = std::filesystem;

struct PricedModel {
  ModelTally::Model usage;
  std::optional<Pricing::RateMatch> rate;  // what new usage of it is priced with
};

// The rate a call of `model` made today would get: the one the store stamps
// new samples with, then the newer ones and the user's tables.
std::optional<Pricing::RateMatch> currentRate(const Pricing& pricing, Provider provider,
                                              const std::optional<std::string>& model) {
  if (!model) return std::nullopt;
  Sample sample;
  sample.model = *model;
  sample.rateVersion = pricing.currentVersion();
  return pricing.rate(sample, provider);
}

// Gateways rename models ("gpt-5-1-codex" for "gpt-5.1-codex",
// "openai/gpt-5.1-codex"): the name a shipped rate would list, compared with
// dots as hyphens and without a leading path.
std::string looseName(std::string_view model) {
  std::string name = normalizedModelName(model);
  if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  for (char& c : name) c = c == '.' ? '-' : c;
  return name;
}

// A shipped rate whose model looks like `model` (newest table first), with
// the name it lists; its prices make a better start than zeros.
std::optional<std::pair<const PriceTable::Rate*, std::string>> lookalikeRate(const Pricing& pricing,
                                                                             Provider provider,
                                                                             const std::string& model) {
  const std::string wanted = looseName(model);
  for (auto version = pricing.versions().rbegin(); version != pricing.versions().rend(); ++version) {
    for (const PriceTable::Rate& rate : pricing.tables().at(*version).rates) {
      if (rate.provider != provider) continue;
      for (const std::string& listed : rate.models) {
        if (looseName(listed) == wanted) return std::make_pair(&rate, listed + " (" + *version + ")");
      }
    }
  }
  return std::nullopt;
}

void writeRateFields(JsonWriter& w, const PriceTable::Rate& rate) {
  w.key("input").decimal(rate.input);
  if (rate.cacheRead) w.key("cacheRead").decimal(*rate.cacheRead);
  if (rate.cacheWrite) w.key("cacheWrite").decimal(*rate.cacheWrite);
  if (rate.hourCacheWrite) w.key("hourCacheWrite").decimal(*rate.hourCacheWrite);
  w.key("output").decimal(rate.output);
  if (rate.largeInputThreshold) w.key("largeInputThreshold").integer(*rate.largeInputThreshold);
  if (rate.largeInputMultiplier) w.key("largeInputMultiplier").decimal(*rate.largeInputMultiplier);
  if (rate.largeOutputMultiplier) w.key("largeOutputMultiplier").decimal(*rate.largeOutputMultiplier);
  if (rate.cacheDurationAffectsPrice) w.key("cacheDurationAffectsPrice").boolean(*rate.cacheDurationAffectsPrice);
}

int printTemplate(const Pricing& pricing, const std::vector<PricedModel>& models, const fs::path& userFolder) {
  const std::string version = "user-" + Calendar::current().dayOf(currentInstant()).toString();
  std::vector<std::string> rates;
  for (const PricedModel& m : models) {
    if (m.rate || !m.usage.name || m.usage.unpricedTokens <= 0) continue;
    // Lower case and without its date, as tables list names: later releases
    // of the model match too.
    const std::string name = normalizedModelName(*m.usage.name);
    PriceTable::Rate rate;
    rate.provider = m.usage.provider;
    if (auto lookalike = lookalikeRate(pricing, rate.provider, name)) {
      rate = *lookalike->first;
      std::fprintf(stderr, "tallyquill: %s has the prices of %s; check them\n", oneLine(name).c_str(),
                   oneLine(lookalike->second).c_str());
    } else {
      rate.cacheRead = rate.cacheWrite = Decimal();
      if (rate.provider == Provider::claude) rate.hourCacheWrite = Decimal();
      std::fprintf(stderr, "tallyquill: %s needs its prices (0 would price it at nothing)\n", oneLine(name).c_str());
    }
    JsonWriter w;
    w.beginObject();
    w.key("provider").string(rawValue(rate.provider));
    w.key("models").beginArray();
    w.string(name);
    w.endArray();
    writeRateFields(w, rate);
    w.endObject();
    rates.push_back(w.take());
  }
  if (rates.empty()) std::fprintf(stderr, "tallyquill: every model in your receipts has a price\n");

  // One rate a line: the file is meant to be edited by hand.
  std::string versionText;
  JsonWriter::appendQuoted(versionText, version);
  std::printf("{\n  \"version\": %s,\n  \"rates\": [", versionText.c_str());
  for (size_t i = 0; i < rates.size(); ++i) std::printf("%s\n    %s", i ? "," : "", rates[i].c_str());
  std::printf("%s]\n}\n", rates.empty() ? "" : "\n  ");
  std::fprintf(stderr, "tallyquill: prices are US dollars per million tokens; save the table as %s\n",
               (userFolder / "NAME.json").c_str());
  return finishOutput();
}

int printJson(const Pricing& pricing, const std::vector<PricedModel>& models, const fs::path& userFolder) {
  JsonWriter w;
  w.beginObject();
  w.key("tables").beginArray();
  for (const Pricing::TableFile& file : pricing.tableFiles()) {
    w.beginObject();
    w.key("version").string(file.table->version);
    w.key("file").string(file.file.string());
    w.key("origin").string(file.user ? "user" : "shipped");
    w.key("rates").integer(static_cast<int64_t>(file.table->rates.size()));
    w.endObject();
  }
  w.endArray();
  w.key("skipped").beginArray();
  for (const SkippedPriceTable& skipped : pricing.skippedTables()) {
    w.beginObject();
    w.key("file").string(skipped.file.string());
    w.key("reason").string(skipped.reason);
    w.endObject();
  }
  w.endArray();
  w.key("userFolder").string(userFolder.string());
  w.key("models").beginArray();
  for (const PricedModel& m : models) {
    w.beginObject();
    w.key("provider").string(rawValue(m.usage.provider));
    if (m.usage.name) w.key("model").string(*m.usage.name);
    w.key("prompts").integer(m.usage.prompts);
    w.key("tokens").integer(m.usage.tokens);
    w.key("unpricedTokens").integer(m.usage.unpricedTokens);
    if (m.rate) {
      w.key("rate").beginObject();
      w.key("version").string(m.rate->version);
      w.key("origin").string(m.rate->user ? "user" : "shipped");
      writeRateFields(w, *m.rate->rate);
      w.endObject();
    }
    w.endObject();
  }
  w.endArray();
  w.endObject();
  std::printf("%s\n", w.text().c_str());
  return finishOutput();
}

std::string rateText(const Pricing::RateMatch& match) {
  const PriceTable::Rate& rate = *match.rate;
  std::string text = "input " + rate.input.toString();
  if (rate.cacheRead) text += ", cache read " + rate.cacheRead->toString();
  if (rate.cacheWrite) text += ", cache write " + rate.cacheWrite->toString();
  if (rate.hourCacheWrite) text += ", 1-hour cache write " + rate.hourCacheWrite->toString();
  text += ", output " + rate.output.toString();
  return oneLine(match.version) + (match.user ? " (yours): " : ": ") + text;
}

int printTables(const Pricing& pricing, const std::vector<PricedModel>& models, const fs::path& userFolder) {
  std::printf("Price tables:\n");
  for (const Pricing::TableFile& file : pricing.tableFiles()) {
    std::printf("  %s  %s  %s%s\n", padRight(oneLine(file.table->version), 16).c_str(),
                padRight(plural(static_cast<int64_t>(file.table->rates.size()), "rate", "rates"), 9).c_str(),
                oneLine(file.file.string()).c_str(), file.user ? " (yours)" : "");
  }
  for (const SkippedPriceTable& skipped : pricing.skippedTables()) {
    std::printf("  %s  %s: %s\n", padRight("skipped", 27).c_str(), oneLine(skipped.file.string()).c_str(),
                oneLine(skipped.reason).c_str());
  }

  std::printf("\nModels in your receipts (rates in US dollars per million tokens):\n");
  for (const PricedModel& m : models) {
    const std::string name = modelText(m.usage.name);
    std::string line = "  " + padRight(std::string(title(m.usage.provider)), 11) + "  " + padRight(name, 28) + "  " +
                       padLeft(plural(m.usage.prompts, "prompt", "prompts"), 12) + "  " +
                       padLeft(format::count(m.usage.tokens), 13) + " tokens  " +
                       (m.rate ? rateText(*m.rate) : std::string("unpriced"));
    if (m.rate && m.usage.unpricedTokens > 0) line += " (" + format::count(m.usage.unpricedTokens) + " tokens unpriced)";
    std::printf("%s\n", line.c_str());
  }
  if (models.empty()) std::printf("  none yet\n");

  std::printf(
      "\nTables of your own, in the form of the shipped ones, go in\n"
      "  %s\n"
      "and price only models no shipped table prices. 'tallyquill prices --template'\n"
      "prints one for the unpriced models.\n",
      (userFolder / "NAME.json").c_str());
  return finishOutput();
}

}  // namespace

int pricesCommand(const PricesOptions& options) {
  // The same tables the import priced with; a user table it skipped has
  // been named already.
  std::optional<Pricing> pricing;
  auto report = runImport(options.import, &pricing);
  if (!report) return 1;
  const fs::path userFolder = Pricing::userTableFolder();

  ModelTally tally;
  for (const Receipt& r : *report->receipts) tally.add(r);
  std::vector<PricedModel> models;
  for (const ModelTally::Model& m : tally.models()) models.push_back({m, currentRate(*pricing, m.provider, m.name)});

  if (options.templateOutput) return printTemplate(*pricing, models, userFolder);
  if (options.json) return printJson(*pricing, models, userFolder);
  return printTables(*pricing, models, userFolder);
}

}  // namespace tq::cli
