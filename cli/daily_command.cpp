/*
 * Sums the receipts of an import per calendar day and prints one line, or one JSON object, for
 * each day that has any. The day bounds are checked before the import runs, so a bad argument
 * costs no reading. One pass then adds each receipt to its day's total, to its provider's figures
 * and to two model tallies. The JSON output uses the tally of each day, the text output the one
 * across all days shown.
 */
#include <cstdio>
#include <map>

#include "cli/commands.h"
#include "cli/day_argument.h"
#include "cli/output.h"
#include "cli/receipt_text.h"
#include "core/receipts/usage_totals.h"
#include "core/support/json_writer.h"
#include "core/support/money_format.h"

namespace tq::cli {

namespace {

// Exact and estimated dollars stay in separate sums, so the output can still mark which part is an
// estimate.
struct Figures {
  int64_t prompts = 0;
  Tokens tokens;
  Decimal exactUSD;
  Decimal estimatedUSD;
  bool unpriced = false;

  // A receipt without a prompt still adds its tokens and money; only the prompt count passes it
  // by.
  void add(const Receipt& r) {
    UsageTotals t = totals(r);
    if (r.prompt) ++prompts;
    tokens += t.tokens;
    if (t.exactEquivalentUSD) exactUSD += *t.exactEquivalentUSD;
    if (t.estimatedEquivalentUSD) estimatedUSD += *t.estimatedEquivalentUSD;
    // Stays set once a single receipt was unpriced, since the dollar sums are then too low.
    unpriced = unpriced || t.unpriced;
  }
};

struct Day {
  Figures all;
  std::array<Figures, 2> byProvider;  // codex, claude
  ModelTally models;
};

void writeFigures(JsonWriter& w, const Figures& f) {
  w.beginObject();
  w.key("prompts").integer(f.prompts);
  w.key("tokens").integer(f.tokens.total());
  w.key("exactUSD").decimal(f.exactUSD);
  w.key("estimatedUSD").decimal(f.estimatedUSD);
  w.key("unpriced").boolean(f.unpriced);
  w.endObject();
}

// The widths add up to 5 + 2 + 13 + 2 + 22 = 44, the width the header gives each group; change
// both together.
std::string figuresText(const Figures& f) {
  std::string usd = format::dollars(f.exactUSD);
  if (!f.estimatedUSD.isZero()) usd += " + ~" + format::dollars(f.estimatedUSD);
  if (f.unpriced) usd += " + unpriced";
  return padLeft(format::count(f.prompts), 5) + "  " + padLeft(format::count(f.tokens.total()), 13) + "  " +
         padRight(usd, 22);
}

}  // namespace

int dailyCommand(const DailyOptions& options) {
  std::optional<LocalDate> since, until;
  // Assigns and tests in one step; parseDay has already printed the error when it gives nothing.
  if (options.since && !(since = parseDay(*options.since, "--since"))) return 2;
  if (options.until && !(until = parseDay(*options.until, "--until"))) return 2;
  if (since && until && *until < *since) {
    printError("--since " + since->toString() + " is after --until " + until->toString());
    return 2;
  }
  auto report = runImport(options.import);
  if (!report) return 1;

  Calendar calendar = Calendar::current();
  // Ordered by date, so both outputs run oldest first; a day without receipts has no entry.
  std::map<LocalDate, Day> days;
  ModelTally shown;  // of every day shown
  for (const Receipt& r : *report->receipts) {
    LocalDate d = calendar.dayOf(r.date);
    // Both bounds are inclusive: equal --since and --until show that one day.
    if ((since && d < *since) || (until && d > *until)) continue;
    Day& day = days[d];
    day.all.add(r);
    day.byProvider[r.provider == Provider::codex ? 0 : 1].add(r);
    day.models.add(r);
    shown.add(r);
  }

  if (options.json) {
    JsonWriter w;
    w.beginArray();
    for (const auto& [date, day] : days) {
      w.beginObject();
      w.key("date").string(date.toString());
      w.key("total");
      writeFigures(w, day.all);
      w.key("providers").beginObject();
      // Uses the same index rule as the summing loop, and writes a provider with no usage too.
      for (Provider p : kAllProviders) {
        w.key(rawValue(p));
        writeFigures(w, day.byProvider[p == Provider::codex ? 0 : 1]);
      }
      w.endObject();
      // Named only on a day that has them: what its totals leave out.
      const std::vector<ModelTally::Model> unpriced = day.models.unpriced();
      if (!unpriced.empty()) {
        w.key("notPriced").beginArray();
        for (const ModelTally::Model& m : unpriced) {
          w.beginObject();
          w.key("provider").string(rawValue(m.provider));
          if (m.name) w.key("model").string(*m.name);
          w.key("tokens").integer(m.unpricedTokens);
          w.endObject();
        }
        w.endArray();
      }
      w.endObject();
    }
    w.endArray();
    std::printf("%s\n", w.text().c_str());
    return finishOutput();
  }

  std::printf("%-10s  %s  %s  %s\n", "Day", padRight("   All: prompts, tokens, USD", 44).c_str(),
              padRight(" Codex", 44).c_str(), " Claude Code");
  for (const auto& [date, day] : days) {
    std::printf("%s  %s  %s  %s\n", date.toString().c_str(), figuresText(day.all).c_str(),
                figuresText(day.byProvider[0]).c_str(), figuresText(day.byProvider[1]).c_str());
  }
  if (days.empty()) std::printf("No usage in these days.\n");
  const std::string notPriced = notPricedText(shown);
  if (!notPriced.empty()) std::printf("\n%s\n", notPriced.c_str());
  return finishOutput();
}

}  // namespace tq::cli
