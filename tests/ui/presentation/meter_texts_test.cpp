/*
 * Pins the exact wording the meter shows: day title, prompt count, empty state, import status,
 * unpriced models, credit note and tray label. Each formatter gets plain values, some of them a
 * locale name too, and its result is compared with literal text. Import reports and receipts are
 * built in place, so no log is read here. A null report stands for the time before the first
 * import, and an empty optional for having no text to show.
 */
#include "ui/presentation/meter_texts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tq::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(MeterTexts, DayTitle) {
  EXPECT_EQ(dayTitle(0, {2025, 6, 3}, "en_US"), "Today");
  // Only dates follow the locale: the word for offset 0 is English under de_DE too.
  EXPECT_EQ(dayTitle(0, {2025, 6, 3}, "de_DE"), "Today");
  // The days next to today get a date as well, not a word of their own.
  EXPECT_EQ(dayTitle(-1, {2025, 6, 2}, "en_US"), "Jun 2, 2025");
  EXPECT_EQ(dayTitle(1, {2025, 6, 4}, "en_US"), "Jun 4, 2025");
  EXPECT_EQ(dayTitle(-400, {2024, 4, 29}, "de_DE"), "29. Apr. 2024");
}

TEST(MeterTexts, PromptCount) {
  struct Case {
    int64_t count;
    const char* expected;
  };
  // Only 1 takes the singular, so 0 is plural. Digits are not grouped: 1234 stays "1234", unlike
  // the token counts in the unpriced line.
  const Case cases[] = {
      {0, "0 prompts"}, {1, "1 prompt"}, {2, "2 prompts"}, {1234, "1234 prompts"}, {1000000, "1000000 prompts"},
  };
  for (const Case& c : cases) EXPECT_EQ(promptCount(c.count), c.expected);
}

TEST(MeterTexts, EmptyStateBeforeAndAfterTheFirstReport) {
  // Without a report the error flag alone picks the title: false means still reading, true gives
  // the title of an empty day. Provider lines need a report, so neither case has them.
  const EmptyState reading = emptyState(nullptr, false);
  EXPECT_EQ(reading.title, "Reading local logs\u2026");
  EXPECT_THAT(reading.providerLines, IsEmpty());

  const EmptyState failed = emptyState(nullptr, true);
  EXPECT_EQ(failed.title, "No prompts for this day");
  EXPECT_THAT(failed.providerLines, IsEmpty());

  ImportReport report;
  report.readableProviders = {Provider::claude};
  // Once there is a report the error flag changes nothing, so both values must give the same
  // state.
  for (bool hasError : {false, true}) {
    const EmptyState state = emptyState(&report, hasError);
    EXPECT_EQ(state.title, "No prompts for this day") << hasError;
    EXPECT_THAT(state.providerLines, ElementsAre("Codex · Log folder unavailable", "Claude Code · Logs found"))
        << hasError;
  }

  report.readableProviders = {Provider::codex, Provider::claude};
  EXPECT_THAT(emptyState(&report, false).providerLines,
              ElementsAre("Codex · Logs found", "Claude Code · Logs found"));
  report.readableProviders.clear();
  // A provider that isn't readable keeps its line with another ending, so an empty list still
  // yields two lines.
  EXPECT_THAT(emptyState(&report, false).providerLines,
              ElementsAre("Codex · Log folder unavailable", "Claude Code · Log folder unavailable"));
}

TEST(MeterTexts, ImportStatus) {
  const std::string kTooLarge =
      "Some logs are too large to import. Start a fresh Codex or Claude Code session to track new prompts.";
  const std::string kUnreadable = "Some log entries couldn\u2019t be read.";

  const ImportStatus before = importStatus(nullptr, std::nullopt);
  EXPECT_EQ(before.error, std::nullopt);
  EXPECT_FALSE(before.importingOlder);
  EXPECT_THAT(before.missing, IsEmpty());

  // An error from before the first report passes through word for word.
  const ImportStatus failedFirst = importStatus(nullptr, std::string("Could not read ~/.codex: Permission denied"));
  EXPECT_EQ(failedFirst.error, "Could not read ~/.codex: Permission denied");
  EXPECT_FALSE(failedFirst.importingOlder);
  EXPECT_THAT(failedFirst.missing, IsEmpty());

  struct Case {
    const char* name;
    int64_t failedFiles, malformedLines, remainingFiles, oversizedFiles;
    bool importingOlder;
    std::vector<std::string> missing;
  };
  // Failed files and malformed lines share one message, so 3 and 7 in the last row add a single
  // entry, after the one for oversized files. The order counts because the vectors are compared
  // whole. remainingFiles adds no message and only sets importingOlder.
  const Case cases[] = {
      {"clean", 0, 0, 0, 0, false, {}},
      {"older files left, one bad line", 0, 1, 2, 0, true, {kUnreadable}},
      {"a failed file", 1, 0, 0, 0, false, {kUnreadable}},
      {"an oversized file", 0, 0, 0, 1, false, {kTooLarge}},
      {"everything", 3, 7, 1, 2, true, {kTooLarge, kUnreadable}},
  };
  for (const Case& c : cases) {
    ImportReport report;
    report.failedFiles = c.failedFiles;
    report.malformedLines = c.malformedLines;
    report.remainingFiles = c.remainingFiles;
    report.oversizedFiles = c.oversizedFiles;
    const ImportStatus status = importStatus(&report, std::nullopt);
    EXPECT_EQ(status.error, std::nullopt) << c.name;
    EXPECT_EQ(status.importingOlder, c.importingOlder) << c.name;
    EXPECT_EQ(status.missing, c.missing) << c.name;
  }

  ImportReport report;
  report.remainingFiles = 2;
  const ImportStatus both = importStatus(&report, std::string("Disk full"));
  EXPECT_EQ(both.error, "Disk full");
  EXPECT_TRUE(both.importingOlder);

  // A price table of the user's own that was skipped joins the error line.
  report.skippedPriceTables = {{"/home/dana/.config/Tallyquill/prices/a.json", "\"version\": expected a string"},
                               {"/home/dana/.config/Tallyquill/prices/b.json", "Permission denied"}};
  const std::string skipped =
      "Couldn\u2019t use the price table /home/dana/.config/Tallyquill/prices/a.json: \"version\": expected a string.\n"
      "Couldn\u2019t use the price table /home/dana/.config/Tallyquill/prices/b.json: Permission denied.";
  // Skipped tables fill the error by themselves when the caller passes none, one line per table in
  // the report's order.
  EXPECT_EQ(importStatus(&report, std::nullopt).error, skipped);
  // The caller's own error comes first, with a line break before the skipped tables.
  EXPECT_EQ(importStatus(&report, std::string("Disk full")).error, "Disk full\n" + skipped);
}

// Builds a receipt with one row per `unpriced` pair and, when `priced` is above 0, one more row
// that has a dollar amount. The amount is what makes a row priced: the other rows never set
// equivalentUSD.
Receipt receiptOf(Provider provider, bool prompt, std::vector<std::pair<const char*, int64_t>> unpriced,
                  int64_t priced = 0) {
  Receipt r;
  r.provider = provider;
  if (prompt) r.prompt = std::string("hi");
  for (const auto& [model, tokens] : unpriced) {
    ModelUsage row;
    // An empty name leaves `model` unset, which is what gives "(no model name)" in the expected
    // line.
    if (*model) row.model = model;
    row.tokens.input = tokens;
    r.models.push_back(row);
  }
  if (priced > 0) {
    ModelUsage row;
    row.model = "gpt-5";
    row.tokens.output = priced;
    row.equivalentUSD = Decimal(1);
    r.models.push_back(row);
  }
  return r;
}

TEST(MeterTexts, NotPricedLineNamesTheUnpricedModelsMostTokensFirst) {
  struct Case {
    const char* name;
    std::vector<Receipt> receipts;
    const char* locale;
    std::optional<std::string> expected;
  };
  // Tokens add up per model across receipts, with or without a prompt: 41000 + 220 gives 41,220.
  // The last case sorts over both receipts together, so 2000000 from the second goes ahead of 1500
  // and 20 from the first. An unpriced row of 0 tokens yields no line.
  const Case cases[] = {
      {"no receipts", {}, "en_US", std::nullopt},
      {"all priced", {receiptOf(Provider::codex, true, {}, 500)}, "en_US", std::nullopt},
      {"no tokens to price", {receiptOf(Provider::codex, true, {{"gpt-x", 0}}, 500)}, "en_US", std::nullopt},
      {"one model over two receipts",
       {receiptOf(Provider::codex, true, {{"gpt-5-1-codex-2025-11-13", 41000}}, 500),
        receiptOf(Provider::codex, false, {{"gpt-5-1-codex-2025-11-13", 220}})},
       "en_US",
       "Not priced: gpt-5-1-codex-2025-11-13 (41,220 tokens)"},
      {"several, in the locale's digits",
       {receiptOf(Provider::claude, true, {{"claude-next", 1500}, {"", 20}}),
        receiptOf(Provider::codex, true, {{"gpt-x", 2000000}})},
       "de_DE",
       "Not priced: gpt-x (2.000.000 tokens), claude-next (1.500 tokens), (no model name) (20 tokens)"},
  };
  for (const Case& c : cases) {
    // A fresh tally for each case, or tokens from earlier cases would add to the sums.
    ModelTally tally;
    for (const Receipt& r : c.receipts) tally.add(r);
    EXPECT_EQ(notPricedLine(tally, c.locale), c.expected) << c.name;
  }
}

TEST(MeterTexts, CreditEstimateExplanationQuotesTheReferenceRate) {
  const std::string lead =
      "Codex credit estimates use Standard speed. Faster modes may use more credits. "
      "Dollar estimates use a reference rate of ";
  EXPECT_EQ(creditEstimateExplanation("en_US"), lead + "$0.04 per credit.");
  // The sentence stays English while the amount follows the locale; German puts a no-break space
  // before the dollar sign.
  EXPECT_EQ(creditEstimateExplanation("de_DE"), lead + "0,04\u00A0$ per credit.");
}

TEST(MeterTexts, TrayAccessibilityLabel) {
  EXPECT_EQ(trayAccessibilityLabel(std::string("12 prompts")), "Tallyquill, 12 prompts today");
  // Without a text both the comma and "today" go, leaving the bare name.
  EXPECT_EQ(trayAccessibilityLabel(std::nullopt), "Tallyquill");
}

}  // namespace
}  // namespace tq::ui
