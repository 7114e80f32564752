/*
 * Checks how usage rows are summed, at three levels: the rows of one receipt, the receipts of one
 * calendar day, and a running tally per model. The first part fixes the summing rules with a table
 * of rows and expected totals. The day tests build on that, using UsageTotals::of to compute what
 * the day and its per-model lines should hold, with a few literal amounts as an independent check.
 * The last test feeds receipts one by one into a tally and compares its lines, which have rules of
 * their own for order, prompts and reasoning tokens.
 */
#include "core/receipts/daily_usage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/receipts/model_tally.h"
#include "core/receipts/usage_totals.h"

// The tables name only the fields that matter to each case and leave the rest
// at their defaults on purpose; g++ 12 warns about that under -Wextra.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tq {

// Printers for failed expectations. GoogleTest finds PrintTo by argument-dependent lookup, which
// does not look into an unnamed namespace, so both overloads stand directly in the namespace of
// the types they print.
static void PrintTo(const Tokens& t, std::ostream* os) {
  *os << "{" << t.input << "," << t.cacheRead << "," << t.cacheWrite << "," << t.output << "," << t.reasoning << "}";
}

static void PrintTo(const UsageTotals& t, std::ostream* os) {
  // An absent amount prints as "none", so a failure message tells it from a price of zero, a
  // difference the cases below rely on.
  auto amount = [](const std::optional<Decimal>& d) { return d ? d->toString() : std::string("none"); };
  *os << "tokens ";
  PrintTo(t.tokens, os);
  *os << " usd " << amount(t.equivalentUSD) << " unpriced " << t.unpriced << " exact ";
  PrintTo(t.exactTokens, os);
  *os << " estimated ";
  PrintTo(t.estimatedTokens, os);
  *os << " inferred ";
  PrintTo(t.inferredTokens, os);
  *os << " approximate ";
  PrintTo(t.approximatePromptTokens, os);
  *os << " exactUSD " << amount(t.exactEquivalentUSD) << " estimatedUSD " << amount(t.estimatedEquivalentUSD);
}

namespace {

// The text must be a valid decimal, since the parse result is dereferenced unchecked.
Decimal usd(const char* text) { return *Decimal::parse(text); }

// Positional: input comes first and reasoning last, so Tokens{0, 0, 0, 0, 10} in the cases below
// is a row with nothing but reasoning.
Tokens input(int64_t count) { return Tokens{count, 0, 0, 0, 0}; }

// A text that does not parse fails the test but does not stop it: the expectation is not fatal,
// and the instant falls back to 0.
Instant utc(const char* text) {
  const std::optional<Instant> instant = parseIso8601(text);
  EXPECT_TRUE(instant) << text;
  return instant.value_or(0);
}

// Two flags split the sums independently: `estimated` picks the side for tokens, `priceEstimated`
// the side for dollars. So one row can add exact tokens and an estimated price at once, as in
// "only an estimated price".
TEST(UsageTotals, SumsKeepExactAndEstimatedApart) {
  struct Case {
    const char* name;
    std::vector<ModelUsage> rows;
    UsageTotals expected;
  };
  // Dollar sums stay absent until a row brings a price, so "no rows" expects none rather than
  // zero. A row with tokens but no price sets `unpriced` without disturbing the priced sum: 0.5
  // beside an unpriced row of 10 tokens stays 0.5, while the tokens come to 11. Reasoning tokens
  // alone are enough to set it.
  const Case cases[] = {
      {"no rows", {}, {}},
      {"exact 0.5 and estimated 0.25",
       {{.tokens = input(100), .equivalentUSD = usd("0.5")},
        {.tokens = input(40), .estimated = true, .priceEstimated = true, .equivalentUSD = usd("0.25")}},
       {.tokens = input(140),
        .equivalentUSD = usd("0.75"),
        .exactTokens = input(100),
        .estimatedTokens = input(40),
        .inferredTokens = input(40),
        .exactEquivalentUSD = usd("0.5"),
        .estimatedEquivalentUSD = usd("0.25")}},
      {"only an estimated price", {{.tokens = input(1), .priceEstimated = true, .equivalentUSD = usd("0.25")}},
       {.tokens = input(1), .equivalentUSD = usd("0.25"), .exactTokens = input(1),
        .estimatedEquivalentUSD = usd("0.25")}},
      {"a price of zero is still a price", {{.tokens = input(1), .equivalentUSD = usd("0")}},
       {.tokens = input(1), .equivalentUSD = usd("0"), .exactTokens = input(1), .exactEquivalentUSD = usd("0")}},
      {"unpriced row with input", {{.tokens = input(10)}},
       {.tokens = input(10), .unpriced = true, .exactTokens = input(10)}},
      {"unpriced row with only reasoning", {{.tokens = Tokens{0, 0, 0, 0, 10}}},
       {.tokens = Tokens{0, 0, 0, 0, 10}, .exactTokens = Tokens{0, 0, 0, 0, 10}}},
      {"priced and unpriced rows", {{.tokens = input(1), .equivalentUSD = usd("0.5")}, {.tokens = input(10)}},
       {.tokens = input(11), .equivalentUSD = usd("0.5"), .unpriced = true, .exactTokens = input(11),
        .exactEquivalentUSD = usd("0.5")}},
      // Older records have no tokenCountInferred; there `estimated` stands in.
      {"estimated without tokenCountInferred", {{.tokens = input(7), .estimated = true}},
       {.tokens = input(7), .unpriced = true, .estimatedTokens = input(7), .inferredTokens = input(7)}},
      {"estimated but tokenCountInferred false",
       {{.tokens = input(7), .estimated = true, .tokenCountInferred = false}},
       {.tokens = input(7), .unpriced = true, .estimatedTokens = input(7)}},
      {"exact but tokenCountInferred true", {{.tokens = input(7), .tokenCountInferred = true}},
       {.tokens = input(7), .unpriced = true, .exactTokens = input(7), .inferredTokens = input(7)}},
      {"approximate prompt match only when recorded",
       {{.tokens = input(3), .promptAttributionEstimated = true},
        {.tokens = input(4), .promptAttributionEstimated = false},
        {.tokens = input(5)}},
       {.tokens = input(12), .unpriced = true, .exactTokens = input(12), .approximatePromptTokens = input(3)}},
      // Binary floating point would turn these into near misses.
      {"amounts are exact decimal sums",
       {{.tokens = input(1), .equivalentUSD = usd("0.1")},
        {.tokens = input(1), .equivalentUSD = usd("0.2")},
        {.tokens = input(1), .equivalentUSD = usd("100000000000000000000")},
        {.tokens = input(1), .equivalentUSD = usd("0.0000000001")}},
       {.tokens = input(4), .equivalentUSD = usd("100000000000000000000.3000000001"), .exactTokens = input(4),
        .exactEquivalentUSD = usd("100000000000000000000.3000000001")}},
      {"token sums saturate",
       {{.tokens = Tokens{INT64_MAX, 0, 0, 0, 1}}, {.tokens = Tokens{1, 0, 0, 0, INT64_MAX}, .estimated = true}},
       {.tokens = Tokens{INT64_MAX, 0, 0, 0, INT64_MAX}, .unpriced = true,
        .exactTokens = Tokens{INT64_MAX, 0, 0, 0, 1}, .estimatedTokens = Tokens{1, 0, 0, 0, INT64_MAX},
        .inferredTokens = Tokens{1, 0, 0, 0, INT64_MAX}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UsageTotals got = UsageTotals::of(c.rows);
    EXPECT_EQ(got, c.expected);
    // Holds for the saturating case too, because adding Tokens also stops at the limit: for input,
    // INT64_MAX + 1 gives INT64_MAX, the same as the total.
    EXPECT_EQ(got.exactTokens + got.estimatedTokens, got.tokens);
    // With only one side present there is nothing to add, and dereferencing the absent one would
    // be undefined. The case with 0.5 and 0.25 is the one that gets here, and must give 0.75.
    if (got.exactEquivalentUSD && got.estimatedEquivalentUSD) {
      EXPECT_EQ(*got.exactEquivalentUSD + *got.estimatedEquivalentUSD, got.equivalentUSD);
    }
    // Totals taken through a receipt must agree with totals taken from its rows directly.
    Receipt receipt;
    receipt.models = c.rows;
    EXPECT_EQ(totals(receipt), got);
  }
}

// Each receipt gets the same session and no prompt; tests vary the id, provider, date, rows and
// completeness.
Receipt receipt(std::string id, Provider provider, Instant date, std::vector<ModelUsage> models = {},
                bool incomplete = false) {
  Receipt r;
  r.id = std::move(id);
  r.provider = provider;
  r.sessionID = "s";
  r.date = date;
  r.models = std::move(models);
  r.incomplete = incomplete;
  return r;
}

// Keeps the order of the receipts, so comparing the result checks both which receipts were picked
// and how they are ordered.
std::vector<std::string> ids(const std::vector<Receipt>& receipts) {
  std::vector<std::string> out;
  for (const Receipt& r : receipts) out.push_back(std::string(r.id));
  return out;
}

TEST(DailyUsage, DaysAreTakenInTheCalendarsZone) {
  struct Case {
    const char* zone;
    const char* on;  // any instant of the wanted day
    std::vector<const char*> inside;
    std::vector<const char*> outside;
  };
  // Instants are in UTC, the day in local time. Berlin is at UTC+1 in January, so 15 January
  // starts at 23:00Z on the 14th. On 26 October the day starts at UTC+2 and ends at UTC+1, from
  // 22:00Z to 23:00Z the next evening; 00:30Z and 01:30Z both read 02:30 on a local clock and both
  // belong to it. Los Angeles is at UTC-7 in July, so 06:59:59Z on 1 July still asks for 30 June.
  const Case cases[] = {
      // Local 00:00 and 23:59:59 are in; 23:59:59 before and 00:00 after are not.
      {"Europe/Berlin", "2025-01-15T11:00:00Z",
       {"2025-01-14T23:00:00Z", "2025-01-15T22:59:59.999Z"},
       {"2025-01-14T22:59:59Z", "2025-01-15T23:00:00Z", "2025-01-15T23:30:00Z"}},
      // The day the clocks go forward lasts 23 hours...
      {"Europe/Berlin", "2025-03-30T12:00:00Z",
       {"2025-03-29T23:00:00Z", "2025-03-30T21:59:59Z"},
       {"2025-03-29T22:59:59Z", "2025-03-30T22:00:00Z"}},
      // ...and the day they go back 25.
      {"Europe/Berlin", "2025-10-26T12:00:00Z",
       {"2025-10-25T22:00:00Z", "2025-10-26T00:30:00Z", "2025-10-26T01:30:00Z", "2025-10-26T22:59:59Z"},
       {"2025-10-25T21:59:59Z", "2025-10-26T23:00:00Z"}},
      // West of UTC, asked with the day's last second.
      {"America/Los_Angeles", "2025-07-01T06:59:59Z",
       {"2025-06-30T07:00:00Z", "2025-07-01T06:59:59Z"},
       {"2025-06-30T06:59:59Z", "2025-07-01T07:00:00Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.on);
    const Calendar calendar = *Calendar::withZone(c.zone);
    // Inside and outside receipts alternate, latest inside first, so input
    // order and date order differ.
    std::vector<Receipt> receipts;
    // Filled in input order, not date order: the day must keep its receipts as they were given,
    // without sorting them.
    std::vector<std::string> expected;
    // The lists may differ in length, as in the first case with two inside and three outside, so
    // the loop runs to the longer one and each side checks its own bound.
    for (size_t i = 0; i < std::max(c.inside.size(), c.outside.size()); ++i) {
      if (i < c.inside.size()) {
        const char* date = c.inside[c.inside.size() - 1 - i];
        receipts.push_back(receipt(std::string("in ") + date, Provider::codex, utc(date)));
        expected.push_back(std::string(receipts.back().id));
      }
      if (i < c.outside.size()) {
        receipts.push_back(receipt(std::string("out ") + c.outside[i], Provider::codex, utc(c.outside[i])));
      }
    }
    EXPECT_EQ(ids(DailyUsage::of(receipts, utc(c.on), calendar).receipts), expected);
  }
}

TEST(DailyUsage, OneLinePerProviderAndModelNameClaudeFirst) {
  const Calendar calendar = *Calendar::withZone("Europe/Berlin");
  const Instant noon = utc("2025-05-20T10:00:00Z");
  // The two gpt-5 rows differ in rate version and in being estimated, yet must end up in one line,
  // since lines are keyed by provider and name alone.
  const ModelUsage gpt5OldRates{.model = "gpt-5", .tokens = input(100), .equivalentUSD = usd("0.5"),
                                .rateVersion = "2025-08-07"};
  const ModelUsage gpt5NewRates{.model = "gpt-5", .tokens = input(50), .estimated = true, .priceEstimated = true,
                                .equivalentUSD = usd("0.25"), .rateVersion = "2025-11-01"};
  // Rows without a model name are kept apart by provider, giving the lines "codex:" and "claude:".
  const ModelUsage codexUnnamed{.tokens = input(10)};
  const ModelUsage claudeUnnamed{.tokens = input(20)};
  const ModelUsage sonnet{.model = "claude-sonnet-4-5", .tokens = input(200), .equivalentUSD = usd("1")};
  const ModelUsage opus{.model = "claude-opus-4-1", .tokens = input(5), .equivalentUSD = usd("0.1")};
  const ModelUsage haiku{.model = "claude-haiku-4-5", .tokens = input(9), .equivalentUSD = usd("0.01")};

  // Noon is 12:00 in Berlin, so offsets of up to 180 seconds stay within the day and minus 86400
  // falls on the day before. That receipt's haiku row must appear neither in the totals nor as a
  // line.
  const std::vector<Receipt> receipts = {
      receipt("codex:s:1", Provider::codex, noon, {gpt5OldRates, codexUnnamed}),
      receipt("claude:s:2", Provider::claude, noon + 60, {sonnet, claudeUnnamed}),
      receipt("claude:s:yesterday", Provider::claude, noon - 86400, {haiku}, /*incomplete=*/true),
      receipt("codex:s:3", Provider::codex, noon + 120, {gpt5NewRates}, /*incomplete=*/true),
      receipt("claude:s:4", Provider::claude, noon + 180, {opus}),
  };
  const DailyUsage day = DailyUsage::of(receipts, noon, calendar);

  EXPECT_EQ(ids(day.receipts), (std::vector<std::string>{"codex:s:1", "claude:s:2", "codex:s:3", "claude:s:4"}));
  // One incomplete receipt of the day, codex:s:3, is enough.
  EXPECT_TRUE(day.partial);
  EXPECT_EQ(day.totals, UsageTotals::of({gpt5OldRates, codexUnnamed, sonnet, claudeUnnamed, gpt5NewRates, opus}));

  struct Line {
    std::string id;
    Provider provider;
    std::optional<std::string> name;
    UsageTotals totals;
  };
  // Claude comes first although the first receipt is from codex, and within a provider the absent
  // name precedes the named models.
  const std::vector<Line> expected = {
      {"claude:", Provider::claude, std::nullopt, UsageTotals::of({claudeUnnamed})},
      {"claude:claude-opus-4-1", Provider::claude, "claude-opus-4-1", UsageTotals::of({opus})},
      {"claude:claude-sonnet-4-5", Provider::claude, "claude-sonnet-4-5", UsageTotals::of({sonnet})},
      {"codex:", Provider::codex, std::nullopt, UsageTotals::of({codexUnnamed})},
      {"codex:gpt-5", Provider::codex, "gpt-5", UsageTotals::of({gpt5OldRates, gpt5NewRates})},
  };
  // Fatal on a mismatch, because the loop below indexes day.models by the expected size.
  ASSERT_EQ(day.models.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(day.models[i].id(), expected[i].id);
    EXPECT_EQ(day.models[i].provider, expected[i].provider);
    EXPECT_EQ(day.models[i].name, expected[i].name);
    EXPECT_EQ(day.models[i].totals, expected[i].totals);
  }
  // The expected lines come from UsageTotals::of itself, so this checks one sum against a literal:
  // 0.5 + 0.25 for gpt-5, the last line.
  EXPECT_EQ(day.models.back().totals.equivalentUSD, usd("0.75"));
}

TEST(DailyUsage, LinesWithEqualIdsAreOrderedByNameAbsentFirst) {
  // An absent and an empty name share the id "codex:", and the composed and
  // decomposed spellings of "é" are equal in text order.
  const Calendar calendar = *Calendar::withZone("UTC");
  std::vector<Receipt> receipts;
  // Names go in as the exact reverse of the expected order, so lines left in input order would
  // fail. The last element, {}, is the absent name.
  for (const std::optional<std::string>& name : {std::optional<std::string>("\xC3\xA9"), {"e\xCC\x81"}, {""}, {}}) {
    receipts.push_back(receipt("codex:s:" + name.value_or("none"), Provider::codex, 0, {{.model = name}}));
  }
  std::vector<std::optional<std::string>> got;
  for (const DailyUsage::Model& line : DailyUsage::of(receipts, 0, calendar).models) got.push_back(line.name);
  // Where the text order ties, the decomposed spelling comes first, which matches the order of the
  // first bytes: 0x65 before 0xC3.
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{std::nullopt, "", "e\xCC\x81", "\xC3\xA9"}));
}

TEST(DailyUsage, DayWithoutReceiptsHasNoLinesAndIsNotPartial) {
  const Calendar calendar = *Calendar::withZone("Europe/Berlin");
  const Instant noon = utc("2025-05-20T10:00:00Z");
  // Both neighbouring days are incomplete, which must not make the empty day between them partial.
  const std::vector<Receipt> otherDays = {
      receipt("codex:s:1", Provider::codex, noon - 86400, {{.tokens = input(10)}}, /*incomplete=*/true),
      receipt("claude:s:2", Provider::claude, noon + 86400, {{.tokens = input(10)}}, /*incomplete=*/true),
  };
  for (const auto& receipts : {std::vector<Receipt>{}, otherDays}) {
    const DailyUsage day = DailyUsage::of(receipts, noon, calendar);
    EXPECT_TRUE(day.receipts.empty());
    EXPECT_TRUE(day.models.empty());
    EXPECT_FALSE(day.partial);
    EXPECT_EQ(day.totals, UsageTotals{});
  }
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// Reasoning tokens are left out of these counts, and the lines run codex before claude, the
// reverse of the daily lines.
TEST(ModelTally, CountsEachPromptOncePerModelAndKeepsUnpricedTokensApart) {
  // An empty name leaves the model absent, and a missing price leaves the row unpriced and without
  // a rate version.
  auto row = [](const char* model, int64_t input, std::optional<const char*> usd, const char* version = "1") {
    ModelUsage m;
    if (*model) m.model = model;
    m.tokens.input = input;
    m.tokens.reasoning = 1000;  // never part of a total
    if (usd) {
      m.equivalentUSD = *Decimal::parse(*usd);
      m.rateVersion = version;
    }
    return m;
  };
  // `prompt` decides whether the receipt counts as a prompt at all; without one its tokens are
  // still added.
  auto receipt = [](Provider provider, bool prompt, std::vector<ModelUsage> models) {
    Receipt r;
    r.provider = provider;
    if (prompt) r.prompt = std::string("p");
    r.models = std::move(models);
    return r;
  };
  ModelTally tally;
  // Two rows of one model in one prompt (two table versions) count one prompt.
  tally.add(receipt(Provider::claude, true, {row("b", 10, "0.1", "1"), row("b", 5, "0.1", "2"), row("", 3, {})}));
  tally.add(receipt(Provider::codex, true, {row("z", 7, {})}));
  // No prompt here, so "z" reaches 7 + 8 = 15 tokens but stays at one prompt, and "a" gains 4
  // tokens and no prompt yet.
  tally.add(receipt(Provider::codex, false, {row("z", 8, {}), row("a", 4, "0.2")}));
  tally.add(receipt(Provider::codex, true, {row("a", 0, {})}));  // an unpriced row without tokens

  struct Expected {
    Provider provider;
    std::optional<std::string> name;
    int64_t tokens, unpriced, prompts;
  };
  // A size mismatch leaves only this lambda, so a second call still runs after a failed first one.
  auto check = [](const std::vector<ModelTally::Model>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].provider, want[i].provider) << i;
      EXPECT_EQ(got[i].name, want[i].name) << i;
      EXPECT_EQ(got[i].tokens, want[i].tokens) << i;
      EXPECT_EQ(got[i].unpricedTokens, want[i].unpriced) << i;
      EXPECT_EQ(got[i].prompts, want[i].prompts) << i;
    }
  };
  check(tally.models(), {{Provider::codex, "a", 4, 0, 1},
                         {Provider::codex, "z", 15, 15, 1},
                         {Provider::claude, std::nullopt, 3, 3, 1},
                         {Provider::claude, "b", 15, 0, 1}});
  // Only lines with unpriced tokens are listed, in the same order. "a" had an unpriced row, but
  // its token count was 0, so it is left out.
  check(tally.unpriced(), {{Provider::codex, "z", 15, 15, 1}, {Provider::claude, std::nullopt, 3, 3, 1}});
}

}  // namespace
}  // namespace tq
