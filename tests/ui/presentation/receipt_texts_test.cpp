/*
 * Fixes the texts a receipt shows, from its row title, summary and outcome badge down to the
 * details per model and the notes around them. Small builders make receipts and model rows, and
 * tables of cases then vary one condition at a time. The same facts feed several texts: a missing
 * rate, for example, changes the model's price line as well as the notes of the whole receipt.
 * Locale and time zone are passed in explicitly, so expected strings do not depend on the
 * machine's settings.
 */
#include "ui/presentation/receipt_texts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/presentation/locale_format.h"

namespace tq::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The result is dereferenced unchecked, so the text must be a valid decimal.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// Builds one model row. Tokens are listed as fresh input, cache read, cache write, output and
// reasoning. A price sets the rate version along with the amount, because a row lacking either one
// is treated as unpriced.
ModelUsage row(std::optional<std::string> model, Tokens tokens, std::optional<const char*> usd = std::nullopt) {
  ModelUsage usage;
  usage.model = std::move(model);
  usage.tokens = tokens;
  if (usd) {
    usage.equivalentUSD = dec(*usd);
    usage.rateVersion = "2026-12-01";
  }
  return usage;
}

// Starts from a Codex receipt with a prompt and no flags set, so a test changes only the field it
// is about. Without arguments it has no model rows, and therefore no prices.
Receipt codexPrompt(std::vector<ModelUsage> models = {}) {
  Receipt r;
  r.id = "codex:s:1";
  r.provider = Provider::codex;
  r.prompt = "fix the build";
  r.models = std::move(models);
  return r;
}

// Only an exactly empty prompt counts as an attachment; a single space is kept as the title, and
// so is a line break. A missing prompt is a different case from an empty one and means usage that
// belongs to no prompt.
TEST(ReceiptTexts, RowTitle) {
  Receipt r = codexPrompt();
  r.prompt = "fix the build\nand the tests";
  EXPECT_EQ(rowTitle(r), "fix the build\nand the tests");
  r.prompt = "";
  EXPECT_EQ(rowTitle(r), "Attachment prompt");
  r.prompt = " ";
  EXPECT_EQ(rowTitle(r), " ");
  r.prompt.reset();
  EXPECT_EQ(rowTitle(r), "Unattributed usage");
}

TEST(ReceiptTexts, CreditEstimateLabel) {
  struct Case {
    const char* credits;
    bool partial;
    const char* locale;
    const char* expected;
  };
  const Case cases[] = {
      {"12.5", false, "en_US", "Est. 12.5 credits · $0.50"},
      {"12.5", true, "en_US", "Partial est. 12.5 credits · $0.50"},
      {"1", false, "en_US", "Est. 1 credit · $0.04"},
      // Singular by the number shown, not by the value.
      {"1.004", false, "en_US", "Est. 1 credit · $0.0402"},
      {"0.999", false, "en_US", "Est. 1 credit · $0.04"},
      {"1.01", false, "en_US", "Est. 1.01 credits · $0.0404"},
      // Half-even: 1.005 rounds down to 1, 1.015 up to 1.02.
      {"1.005", false, "en_US", "Est. 1 credit · $0.0402"},
      {"1.015", false, "en_US", "Est. 1.02 credits · $0.0406"},
      {"2", false, "en_US", "Est. 2 credits · $0.08"},
      {"1234.567", false, "en_US", "Est. 1,234.57 credits · $49.3827"},
      {"0.01", false, "en_US", "Est. 0.01 credits · $0.0004"},
      {"0.0099", true, "en_US", "Partial est. <0.01 credits · $0.0004"},
      {"0.001", false, "en_US", "Est. <0.01 credits · <$0.0001"},
      {"1234.567", false, "de_DE", "Est. 1.234,57 credits · 49,3827\u00A0$"},
      {"1", true, "de_DE", "Partial est. 1 credit · 0,04\u00A0$"},
      {"0.001", false, "de_DE", "Est. <0.01 credits · <$0.0001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(creditEstimateLabel({dec(c.credits), c.partial}, c.locale), c.expected)
        << c.credits << " " << c.locale;
  }
}

// One stored instant is read through two calendars. Berlin is an hour ahead of UTC in January, so
// 23:30 becomes 00:30 and the seconds are dropped.
TEST(ReceiptTexts, SummaryShowsTheTimeInTheGivenZone) {
  const Calendar utc = *Calendar::withZone("UTC");
  const Calendar berlin = *Calendar::withZone("Europe/Berlin");
  Receipt r = codexPrompt();
  r.date = *utc.date(2025, 1, 15, 23, 30, 45);  // 00:30 the next day in Berlin

  EXPECT_EQ(receiptSummary(r, std::nullopt, berlin, "de_DE"), "Codex · 00:30");
  EXPECT_EQ(receiptSummary(r, std::nullopt, utc, "de_DE"), "Codex · 23:30");
  EXPECT_EQ(receiptSummary(r, CodexCreditEstimate{dec("12.5"), false}, berlin, "de_DE"),
            "Codex · 00:30 · Est. 12,5 credits · 0,50\u00A0$");
  // The en_US time comes from shortTime instead of a literal, so this test checks where the time
  // is placed and leaves its spelling open.
  EXPECT_EQ(receiptSummary(r, CodexCreditEstimate{dec("1"), true}, utc, "en_US"),
            "Codex · " + shortTime({23, 30, 0}, "en_US") + " · Partial est. 1 credit · $0.04");

  r.provider = Provider::claude;
  // The row carries a price on purpose, to show that the summary leaves it out.
  r.models = {row("claude-sonnet", {10, 0, 0, 5, 0}, "0.25")};
  // No dollar amount: the API estimate lives in the details.
  EXPECT_EQ(receiptSummary(r, std::nullopt, utc, "en_US"), "Claude Code · " + shortTime({23, 30, 0}, "en_US"));
}

// No outcome is a state of its own: the badge shows a dash, and the help and accessibility texts
// explain it. Of all these texts only the amount of an extra charge follows the locale; the words
// stay English.
TEST(ReceiptTexts, OutcomeBadge) {
  const OutcomeBadge unverified = outcomeBadge(std::nullopt, "en_US");
  EXPECT_EQ(unverified.kind, OutcomeBadge::Kind::unverified);
  EXPECT_EQ(unverified.text, "—");
  EXPECT_EQ(unverified.help, "Actual charge unverified");
  EXPECT_EQ(unverified.accessibilityLabel, "Actual charge unverified");

  const OutcomeBadge included = outcomeBadge(PromptOutcome::included(), "de_DE");
  EXPECT_EQ(included.kind, OutcomeBadge::Kind::included);
  EXPECT_EQ(included.text, "Included");
  EXPECT_EQ(included.help, "Included · recorded by you");
  EXPECT_EQ(included.accessibilityLabel, "Included in plan, recorded by you");

  struct Case {
    const char* value;
    const char* currency;
    const char* locale;
    const char* text;
  };
  // Amounts keep the decimals they have, so 3 shows as $3 and not $3.00, unlike the estimates,
  // which have at least two.
  const Case cases[] = {
      {"12.5", "EUR", "en_US", "€12.5"},
      {"12.5", "EUR", "de_DE", "12,5\u00A0€"},
      {"3", "USD", "en_US", "$3"},
      {"1500.75", "USD", "de_DE", "1.500,75\u00A0$"},
  };
  for (const Case& c : cases) {
    const OutcomeBadge badge = outcomeBadge(PromptOutcome::extra({dec(c.value), c.currency}), c.locale);
    EXPECT_EQ(badge.kind, OutcomeBadge::Kind::extra) << c.text;
    EXPECT_EQ(badge.text, c.text);
    EXPECT_EQ(badge.help, "Extra charge · recorded by you");
    EXPECT_EQ(badge.accessibilityLabel, std::string("Extra charge ") + c.text + ", recorded by you");
  }
}

// The "~" before the price comes from priceEstimated alone. Reasoning tokens are described as part
// of the output, so they are not added to it: 300 out stays 300 with 120 reasoning tokens.
TEST(ReceiptTexts, ModelDetailsOfAFullyPricedRow) {
  ModelUsage usage = row("gpt-6-sol", {1200, 5000, 0, 300, 120}, "0.0123");
  usage.priceEstimated = true;
  ModelDetails en = modelDetails(usage, "en_US");
  EXPECT_EQ(en.name, "gpt-6-sol");
  EXPECT_EQ(en.freshAndOutput, "1,200 fresh in · 300 out");
  EXPECT_EQ(en.cache, "5,000 cache read · 0 cache write");
  EXPECT_EQ(en.reasoning, "120 reasoning tokens included in output");
  EXPECT_EQ(en.tokenSource, "Token count recorded in logs");
  EXPECT_EQ(en.price, "~$0.0123 API-equivalent · rates 2026-12-01");

  usage.priceEstimated = false;
  // 1234 is more than the 300 output tokens. The text formats the number as given and does not
  // compare the two; the larger value is there to show the German grouping.
  usage.tokens.reasoning = 1234;
  ModelDetails de = modelDetails(usage, "de_DE");
  EXPECT_EQ(de.freshAndOutput, "1.200 fresh in · 300 out");
  EXPECT_EQ(de.cache, "5.000 cache read · 0 cache write");
  EXPECT_EQ(de.reasoning, "1.234 reasoning tokens included in output");
  EXPECT_EQ(de.price, "0,0123\u00A0$ API-equivalent · rates 2026-12-01");
}

// The price line has three outcomes: a price, a notice that there is none, or no line at all. The
// notice needs at least one token of fresh input, cache or output. Reasoning tokens alone do not
// ask for it, since they are already counted in the output.
TEST(ReceiptTexts, ModelDetailsLinesThatDependOnTheRow) {
  struct Case {
    const char* name;
    ModelUsage usage;
    bool hasReasoning;
    const char* tokenSource;
    std::optional<std::string> price;
  };
  // Keeps the amount but drops the rate version, which must turn the row back into an unpriced
  // one.
  auto withoutRateVersion = row("gpt-6-sol", {10, 0, 0, 0, 0}, "0.01");
  withoutRateVersion.rateVersion.reset();
  auto inferred = row("gpt-6-sol", {10, 0, 0, 0, 0});
  inferred.tokenCountInferred = true;
  // An explicit "not inferred" wins over the older estimated flag, and the
  // flag stands in when the newer field is missing.
  auto estimatedButRecorded = row("gpt-6-sol", {10, 0, 0, 0, 0});
  estimatedButRecorded.estimated = true;
  estimatedButRecorded.tokenCountInferred = false;
  auto estimatedOldRecord = row("gpt-6-sol", {10, 0, 0, 0, 0});
  estimatedOldRecord.estimated = true;
  // A price of zero is still a price: that row has no tokens, yet it shows "$0.00" because both
  // amount and rate version are set. The row with no tokens and no price shows no price line.
  const Case cases[] = {
      {"only reasoning", row("gpt-6-sol", {0, 0, 0, 0, 40}), true, "Token count recorded in logs", std::nullopt},
      {"nothing at all", row("gpt-6-sol", {}), false, "Token count recorded in logs", std::nullopt},
      {"one cache write unpriced", row("gpt-6-sol", {0, 0, 1, 0, 0}), false, "Token count recorded in logs",
       "No price estimate for this usage"},
      {"amount without rate version", withoutRateVersion, false, "Token count recorded in logs",
       "No price estimate for this usage"},
      {"priced at zero", row("gpt-6-sol", {0, 0, 0, 0, 0}, "0"), false, "Token count recorded in logs",
       "$0.00 API-equivalent · rates 2026-12-01"},
      {"inferred", inferred, false, "Token count inferred from logs", "No price estimate for this usage"},
      {"estimated, recorded", estimatedButRecorded, false, "Token count recorded in logs",
       "No price estimate for this usage"},
      {"estimated, old record", estimatedOldRecord, false, "Token count inferred from logs",
       "No price estimate for this usage"},
  };
  // Comparing the optional itself also checks that the line is absent where the table says
  // nullopt.
  for (const Case& c : cases) {
    const ModelDetails details = modelDetails(c.usage, "en_US");
    EXPECT_EQ(details.reasoning.has_value(), c.hasReasoning) << c.name;
    EXPECT_EQ(details.tokenSource, c.tokenSource) << c.name;
    EXPECT_EQ(details.price, c.price) << c.name;
  }

  // A row without a model name still gets all its lines, with zeros for counts it does not have.
  const ModelDetails unnamed = modelDetails(row(std::nullopt, {0, 0, 0, 0, 40}), "en_US");
  EXPECT_EQ(unnamed.name, "Unknown model");
  EXPECT_EQ(unnamed.freshAndOutput, "0 fresh in · 0 out");
  EXPECT_EQ(unnamed.reasoning, "40 reasoning tokens included in output");
}

// Each reason is tried alone on a fresh copy of the bare receipt, so one that stopped working
// could not hide behind another left set earlier.
TEST(ReceiptTexts, HasTechnicalDetails) {
  const Receipt bare = codexPrompt();
  EXPECT_FALSE(hasTechnicalDetails(bare));

  Receipt r = bare;
  r.models = {row(std::nullopt, {})};
  EXPECT_TRUE(hasTechnicalDetails(r)) << "a model row, even an empty one";
  r = bare;
  r.quotaChange = QuotaChange{300, 1.5};
  EXPECT_TRUE(hasTechnicalDetails(r)) << "quota change";
  r = bare;
  r.repeatedInputEstimate = InputEstimate{"gpt-6-sol", 100, dec("0.01")};
  EXPECT_TRUE(hasTechnicalDetails(r)) << "repeated input";
  r = bare;
  r.incomplete = true;
  EXPECT_TRUE(hasTechnicalDetails(r)) << "incomplete";
  r = bare;
  r.approximateAttribution = true;
  EXPECT_TRUE(hasTechnicalDetails(r)) << "approximate";
}

// Notes come in a fixed order: an incomplete log first, then the credit note, the API price and
// last the unpriced usage. The approximate attribution note follows the incomplete one. The
// vectors are compared whole, so a change of order or an extra note fails the test.
TEST(ReceiptTexts, TechnicalDetailsNotes) {
  const char* kIncomplete = "The log for this entry is incomplete.";
  const char* kApproximate = "Some model calls may belong to a nearby prompt.";
  const char* kNoCredits = "Credit estimate unavailable for the recorded usage.";
  const char* kNoCreditRate = "Some usage had no published credit rate.";
  const char* kUnpriced = "Public rates are missing for some usage.";
  const CodexCreditEstimate partial{dec("3"), true};
  const CodexCreditEstimate whole{dec("3"), false};

  struct Case {
    const char* name;
    Receipt receipt;
    std::optional<CodexCreditEstimate> estimate;
    std::vector<std::string> notes;
  };
  // Without a prompt there is no credit estimate to miss, so a nullopt estimate adds no note here.
  // The same holds for the Claude receipt below.
  Receipt unattributed = codexPrompt({row("gpt-6-sol", {10, 0, 0, 0, 0}, "0.5")});
  unattributed.prompt.reset();
  Receipt claude = codexPrompt({row("claude-sonnet", {10, 0, 0, 0, 0}, "0.5")});
  claude.provider = Provider::claude;
  // All its usage is priced, so the flag alone turns the price note into a partial estimate.
  Receipt incomplete = codexPrompt({row("gpt-6-sol", {10, 0, 0, 0, 0}, "0.5")});
  incomplete.incomplete = true;
  // The priced rows add up to 0.25 + 1.0001 = 1.2501. The row between them has 5 fresh tokens and
  // no price, which adds the note about missing rates without stopping the sum.
  Receipt everything =
      codexPrompt({row("gpt-6-sol", {10, 0, 0, 0, 0}, "0.25"), row("mystery", {5, 0, 0, 0, 0}),
                   row("gpt-6-sol", {10, 0, 0, 0, 0}, "1.0001")});
  everything.incomplete = true;
  everything.approximateAttribution = true;
  Receipt approximate = codexPrompt({row("gpt-6-sol", {10, 0, 0, 0, 0}, "0.5")});
  approximate.approximateAttribution = true;

  // A receipt with no priced row gets no estimate line, not a sum of zero: unpriced usage alone
  // yields just the note about missing rates. An unpriced row that holds only reasoning tokens
  // neither adds that note nor makes the sum partial, matching the rule for a model's own price
  // line.
  const Case cases[] = {
      {"nothing to say", codexPrompt(), whole, {}},
      {"codex prompt without an estimate",
       codexPrompt({row("gpt-6-sol", {10, 0, 0, 0, 0}, "0.5")}),
       std::nullopt,
       {kNoCredits, "Estimated at public API rates · $0.50"}},
      {"unattributed codex usage asks for no credits", unattributed, std::nullopt,
       {"Estimated at public API rates · $0.50"}},
      {"claude asks for no credits", claude, std::nullopt, {"Estimated at public API rates · $0.50"}},
      {"whole estimate", codexPrompt({row("gpt-6-sol", {10, 0, 0, 0, 0}, "0.5")}), whole,
       {"Estimated at public API rates · $0.50"}},
      {"partial estimate", codexPrompt({row("gpt-6-sol", {10, 0, 0, 0, 0}, "0.5")}), partial,
       {kNoCreditRate, "Estimated at public API rates · $0.50"}},
      // The incomplete log is the reason the estimate is partial.
      {"partial estimate of an incomplete log", incomplete, partial,
       {kIncomplete, "Partial estimate at public API rates · $0.50"}},
      {"incomplete log without an estimate", incomplete, std::nullopt,
       {kIncomplete, kNoCredits, "Partial estimate at public API rates · $0.50"}},
      {"approximate, fully priced", approximate, whole, {kApproximate, "Estimated at public API rates · $0.50"}},
      {"only unpriced usage", codexPrompt({row("mystery", {5, 0, 0, 0, 0})}), whole, {kUnpriced}},
      {"reasoning-only unpriced row changes nothing",
       codexPrompt({row("gpt-6-sol", {10, 0, 0, 0, 0}, "0.5"), row("mystery", {0, 0, 0, 0, 9})}), whole,
       {"Estimated at public API rates · $0.50"}},
      {"everything at once", everything, partial,
       {kIncomplete, kApproximate, "Partial estimate at public API rates · $1.2501", kUnpriced}},
  };
  // The number of model details must equal the number of rows, including unpriced ones. None of
  // these receipts has a quota change or a repeated input estimate, so nothing may follow the
  // models.
  for (const Case& c : cases) {
    const TechnicalDetails details = technicalDetails(c.receipt, c.estimate, "en_US");
    EXPECT_EQ(details.notes, c.notes) << c.name;
    EXPECT_EQ(details.models.size(), c.receipt.models.size()) << c.name;
    EXPECT_THAT(details.afterModels, IsEmpty()) << c.name;
  }

  // Here the log is complete, and the unpriced row alone makes the sum partial. 0.5 is padded to
  // 0,50.
  Receipt unpricedBeside = codexPrompt({row("gpt-6-sol", {10, 0, 0, 0, 0}, "0.5"), row("mystery", {5, 0, 0, 0, 0})});
  EXPECT_THAT(technicalDetails(unpricedBeside, whole, "de_DE").notes,
              ElementsAre("Partial estimate at public API rates · 0,50\u00A0$", kUnpriced));
}

// Model details keep the receipt's row order. The texts after them put the two quota lines before
// the repeated input estimate. That amount is rounded half-even to four decimals: 0.00205 lies
// midway between 0.0020 and 0.0021, goes to the even 0.0020 and shows as $0.002.
TEST(ReceiptTexts, TechnicalDetailsModelsAndTheTextsAfterThem) {
  Receipt r = codexPrompt({row("gpt-6-sol", {1, 0, 0, 0, 0}, "0.01"), row(std::nullopt, {0, 0, 0, 2, 0})});
  r.quotaChange = QuotaChange{300, 3.14159};
  r.repeatedInputEstimate = InputEstimate{"gpt-6-luna", 40000, dec("0.00205")};

  const TechnicalDetails details = technicalDetails(r, CodexCreditEstimate{dec("1"), false}, "en_US");
  ASSERT_EQ(details.models.size(), 2u);
  EXPECT_EQ(details.models[0].name, "gpt-6-sol");
  EXPECT_EQ(details.models[1].name, "Unknown model");
  EXPECT_EQ(details.models[1].freshAndOutput, "0 fresh in · 2 out");
  EXPECT_THAT(details.afterModels,
              ElementsAre("Observed quota change over the prompt · 3.14 percentage points",
                          "The 300-minute quota window may include other activity.",
                          "Estimated minimum for the same input on gpt-6-luna · $0.002"));

  struct Case {
    QuotaChange quota;
    const char* locale;
    const char* change;
    const char* window;
  };
  // Points are rounded to two decimals without padding, so 12.0 shows as 12. The tie 0.125 goes to
  // the even 0.12, while 0.135 gives 0.14. The window length is never grouped, not even 10080. A
  // change of 0 is still reported, because the field is present.
  const Case cases[] = {
      {{10080, 12.0}, "en_US", "12", "The 10080-minute"},
      {{300, 0.125}, "en_US", "0.12", "The 300-minute"},
      {{300, 0.135}, "en_US", "0.14", "The 300-minute"},
      {{1440, 3.14159}, "de_DE", "3,14", "The 1440-minute"},
      {{60, 0.0}, "de_DE", "0", "The 60-minute"},
  };
  for (const Case& c : cases) {
    Receipt quotaOnly = codexPrompt();
    quotaOnly.quotaChange = c.quota;
    EXPECT_THAT(technicalDetails(quotaOnly, std::nullopt, c.locale).afterModels,
                ElementsAre(std::string("Observed quota change over the prompt · ") + c.change + " percentage points",
                            std::string(c.window) + " quota window may include other activity."))
        << c.quota.percentagePoints << " " << c.locale;
  }
}

}  // namespace
}  // namespace tq::ui
