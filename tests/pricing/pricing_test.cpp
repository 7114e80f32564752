/*
 * Checks how token prices are decoded, ordered, found and applied, from the text of a JSON table
 * to the amount quoted for one sample. The tests follow the path of the data: version strings and
 * model names first, then decoding, loading of folders, the search for a rate, and last the cost
 * and the quote. Most build small tables in memory through the helpers at the top, while the
 * loading tests read prepared folders or a temporary one. The last group runs against the price
 * table in the source tree, so its expected amounts must change together with that table. Amounts
 * are compared as exact decimal text, so a rounding slip in the last digit fails a test.
 */
#include "core/pricing/pricing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "build_config.h"
#include "core/pricing/model_name.h"
#include "core/pricing/version_order.h"
#include "tests/temp_dir.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

// The test data folder comes from the build as a macro. Its subfolders are named in the loading
// tests, and renaming one turns its case into a missing folder.
const fs::path kData = TQ_TEST_DATA_DIR;

// A failure is recorded with EXPECT, not ASSERT, because ASSERT needs a function returning void.
// The caller then goes on with an empty table, so a typo in a test's JSON shows up first here,
// with the text that failed.
PriceTable table(const std::string& json) {
  auto decoded = decodePriceTable(json);
  EXPECT_TRUE(decoded.ok()) << json << "\n" << (decoded.ok() ? "" : decoded.error().message);
  return decoded.ok() ? *decoded : PriceTable{};
}

// The fields are spliced in after the models list and its comma, so they must be plain JSON
// members without a leading comma, and must include "input" and "output", which decoding requires.
// The rate is returned by value since the table it came from ends with this call.
PriceTable::Rate rate(const std::string& fields) {
  PriceTable t = table(R"({"version": "1", "rates": [{"provider": "codex", "models": ["m"], )" + fields + "}]}");
  return t.rates.empty() ? PriceTable::Rate{} : t.rates.front();
}

// The sample has neither a model nor a rate version. That is enough for a rate's cost(), but a
// test that goes through rate() or quote() has to set both first. hourCacheWrite is a part of the
// tokens' cache writes, not an addition to them: 2000 writes with 500 here leave 1500 at the
// standard price.
Sample sample(Tokens tokens, int64_t hourCacheWrite = 0) {
  Sample s;
  s.id = "codex:s:1";
  s.tokens = tokens;
  s.hourCacheWrite = hourCacheWrite;
  return s;
}

// Turns a missing price or amount into the word "none", so that one column of expected strings can
// tell "no price" from a price of zero.
std::string text(const std::optional<Decimal>& d) { return d ? d->toString() : "none"; }

// The temporary stream closes at the end of the statement, so the content is on disk before the
// next line reads it. The parent folder must exist already, as ofstream does not create one.
void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path) << content; }

// ---------------------------------------------------------------------------
// Version order and model names

TEST(VersionOrder, ComparesDigitRunsByValue) {
  // The expected value is compared exactly, so compareVersions has to return -1, 0 or 1 and not
  // just some negative or positive number.
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Digit runs count as numbers and leading zeros only break ties. For "1-01" against "01-1" the
  // values are 1 and 1 in both places, so the zeros decide: the first run has none on the left and
  // one on the right, which gives -1, although the second run alone would say the opposite. The
  // 'é' case needs bytes compared as unsigned: its first byte is 0xC3, above 'z', but negative in
  // a signed char.
  const Case cases[] = {
      {"9", "10", -1},
      {"2025-9-1", "2025-10-1", -1},
      {"2025-06-01", "2025-06-01", 0},
      {"2026-12-01", "2027-01-01", -1},
      {"a10", "a9", 1},
      {"1", "1a", -1},           // the text that runs out first is smaller
      {"1.2", "1-2", 1},         // other characters by code: '.' > '-'
      {"V2", "v1", -1},          // case-sensitive: 'V' < 'v'
      {"1", "a", -1},            // a digit against a letter compares by code
      {"1", "01", -1},           // equal value: fewer leading zeros first...
      {"01", "001", -1},
      {"01a", "1b", -1},         // ...but only when nothing else decides
      {"1-01", "01-1", -1},      // the first run with differing zeros decides
      {"0", "00", -1},
      // Runs longer than any integer type compare by value all the same.
      {"99999999999999999999999999", "100000000000000000000000000", -1},
      {"v18446744073709551617", "v18446744073709551616", 1},
      {"2025-é", "2025-z", 1},   // UTF-8 bytes order as code points
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // The swapped call must give the opposite sign. Sorting versions relies on this: an order that
    // contradicts itself would make the greatest version depend on the load order.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(ModelName, LowerCasesAndRemovesATrailingDate) {
  // An ending is removed only as a hyphen with eight digits, or with four, two and two digits
  // parted by hyphens. One ending goes and no more, so the result can itself still end in a date.
  // The Arabic-Indic digits take two bytes each in UTF-8, so the ending cannot be found by
  // counting a fixed number of bytes from the end.
  const std::pair<const char*, const char*> cases[] = {
      {"Model-X-2025-01-31", "model-x"},
      {"model-x-20250131", "model-x"},
      {"claude-sonnet-4-20250514", "claude-sonnet-4"},
      {"model-x-2025", "model-x-2025"},
      {"model-x-2025-1-31", "model-x-2025-1-31"},
      {"model-x-123456789", "model-x-123456789"},  // nine digits: no hyphen before the last eight
      {"model-x20250131", "model-x20250131"},
      {"model-x-2025-01-31-20250101", "model-x-2025-01-31"},  // one ending only
      {"-20250131", ""},
      {"GPT-5.1-Codex", "gpt-5.1-codex"},
      {"Modèle-Ω-2025-01-31", "modèle-ω"},
      {"model-x-\u0662\u0660\u0662\u0665\u0660\u0661\u0663\u0661", "model-x"},  // Arabic-Indic digits are digits
      {"model-x-2025-01-3\u00e9", "model-x-2025-01-3\u00e9"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalizedModelName(in), out) << in;
}

TEST(ModelName, CloudIdsNameTheModelBehindThem) {
  // With a vendor prefix, everything up to "anthropic." and the "-v1:0" or "-v1" ending goes, but
  // the date stays, since a table may list the dated name. With an "@" the date goes too. The
  // region before the vendor must be a known one: "us." and "apac." pass, "xx." does not, and a
  // region without the vendor is no cloud id either.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"anthropic.claude-haiku-4-5-20251001-v1:0", "claude-haiku-4-5-20251001"},
      {"us.anthropic.claude-sonnet-4-20250514-v1:0", "claude-sonnet-4-20250514"},
      {"global.anthropic.claude-sonnet-4-5-20250929-v1:0", "claude-sonnet-4-5-20250929"},
      {"apac.anthropic.claude-3-5-sonnet-20241022-v2:0", "claude-3-5-sonnet-20241022"},
      {"converse/jp.anthropic.claude-haiku-4-5-20251001-v1:0", "claude-haiku-4-5-20251001"},
      {"arn:aws:bedrock:eu-west-1:123456789012:inference-profile/eu.anthropic.claude-opus-4-1-20250805-v1:0",
       "claude-opus-4-1-20250805"},
      {"anthropic.claude-instant-v1", "claude-instant"},
      {"anthropic.claude-opus-4-5", "claude-opus-4-5"},
      {"claude-sonnet-4-5@20250929", "claude-sonnet-4-5"},
      {"publishers/anthropic/models/claude-opus-4-1@20250805", "claude-opus-4-1"},
      // Not a cloud id, or nothing left of the model.
      {"claude-sonnet-4-5-20250929", std::nullopt},
      {"gpt-5-codex", std::nullopt},
      {"openai/gpt-5", std::nullopt},
      {"us.claude-sonnet-4-5", std::nullopt},
      {"xx.anthropic.claude-sonnet-4-5", std::nullopt},
      {"anthropic.", std::nullopt},
      {"@20250929", std::nullopt},
      {"claude-sonnet-4-5@", std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    std::optional<std::string_view> got = cloudModelName(in);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, out) << in;
  }
}

// ---------------------------------------------------------------------------
// Decoding

TEST(PriceTableDecoding, ReadsEveryFieldExactly) {
  // Covers number forms a price file may use: an integer, a fraction, an exponent (6E0 becomes
  // "6") and more digits than a double can hold. Unknown keys are skipped, even when they hold
  // nested values.
  PriceTable t = table(R"({"comment": "ignored", "version": "2025-06-01", "rates": [
      {"provider": "claude", "models": ["a", "b"], "input": 3, "cacheRead": 0.075,
       "cacheWrite": 3.75, "hourCacheWrite": 6E0, "output": 15,
       "largeInputThreshold": 200001, "largeInputMultiplier": 2, "largeOutputMultiplier": 1.5,
       "cacheDurationAffectsPrice": true, "unknown": {"x": [1]}},
      {"provider": "codex", "models": [], "input": 0.1, "output": 0.30000000000000000000000000001,
       "cacheRead": null, "largeInputThreshold": null}]})");
  // Stops the test here if the count is wrong, because the lines below index into the list.
  ASSERT_EQ(t.rates.size(), 2u);
  EXPECT_EQ(t.version, "2025-06-01");
  const PriceTable::Rate& a = t.rates[0];
  EXPECT_EQ(a.provider, Provider::claude);
  EXPECT_EQ(a.models, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(text(a.cacheRead), "0.075");
  EXPECT_EQ(text(a.cacheWrite), "3.75");
  EXPECT_EQ(text(a.hourCacheWrite), "6");
  EXPECT_EQ(a.largeInputThreshold, 200001);
  EXPECT_EQ(text(a.largeOutputMultiplier), "1.5");
  EXPECT_EQ(a.cacheDurationAffectsPrice, true);
  const PriceTable::Rate& b = t.rates[1];
  EXPECT_EQ(b.provider, Provider::codex);
  // As a double this price would collapse to 0.3, so the text only survives if the number is never
  // parsed as floating point.
  EXPECT_EQ(b.output.toString(), "0.30000000000000000000000000001");
  // A key that is absent and a key set to null both leave the field unset. Unset must not become
  // zero: a missing price later means "no cost can be given", while zero would mean "free".
  EXPECT_FALSE(b.cacheRead || b.cacheWrite || b.hourCacheWrite || b.largeInputThreshold ||
               b.largeInputMultiplier || b.largeOutputMultiplier || b.cacheDurationAffectsPrice);
}

TEST(PriceTableDecoding, RejectsTheWholeFileOnAnyBadRate) {
  // A valid rate placed before the bad one in some cases. It shows that one bad entry rejects the
  // table even after a good one was read, and it puts the bad entry at position 1, which the error
  // message must name, counting from 0.
  const std::string good = R"({"provider": "codex", "models": ["m"], "input": 1, "output": 2})";
  const std::pair<std::string, const char*> cases[] = {
      {R"({"rates": []})", "missing key \"version\""},
      {R"({"version": "1"})", "missing key \"rates\""},
      {R"({"version": 1, "rates": []})", "\"version\""},
      {R"({"version": "1", "rates": [)" + good + R"(, {"provider": "openai", "models": [], "input": 1, "output": 2}]})",
       "\"rates\"[1]: \"provider\": unknown provider \"openai\""},
      {R"({"version": "1", "rates": [{"provider": "codex", "models": ["m"], "input": "1", "output": 2}]})",
       "\"input\": expected a number"},
      {R"({"version": "1", "rates": [{"provider": "codex", "models": ["m"], "output": 2}]})",
       "missing key \"input\""},
      {R"({"version": "1", "rates": [{"provider": "codex", "models": "m", "input": 1, "output": 2}]})",
       "\"models\""},
      {R"({"version": "1", "rates": [{"provider": "codex", "models": [1], "input": 1, "output": 2}]})",
       "\"models\""},
      {R"({"version": "1", "rates": [{"provider": "codex", "models": [], "input": 1, "output": 2,
           "largeInputThreshold": 1.5}]})",
       "\"largeInputThreshold\""},
      {R"({"version": "1", "rates": [{"provider": "codex", "models": [], "input": 1, "output": 2,
           "cacheDurationAffectsPrice": 1}]})",
       "\"cacheDurationAffectsPrice\""},
      {R"({"version": "1", "rates": [)" + good + "]} []", "unexpected content"},
      {R"([])", ""},
      {"", ""},
  };
  for (const auto& [json, message] : cases) {
    auto decoded = decodePriceTable(json);
    ASSERT_FALSE(decoded.ok()) << json;
    EXPECT_EQ(decoded.error().code, ErrorCode::kDecoding) << json;
    // Only a part of the message is compared, so the wording around it may change, but the key at
    // fault must stay in it.
    EXPECT_NE(decoded.error().message.find(message), std::string::npos) << json << "\n" << decoded.error().message;
  }
}

// ---------------------------------------------------------------------------
// Loading

TEST(PricingLoading, LoadsOnlyJsonFilesDirectlyInsideTheFolder) {
  // 9.json and 10.json; notes.txt, nested/11.json and the folder archive.json are not tables.
  auto pricing = Pricing::loadFolder(kData / "two_versions");
  ASSERT_TRUE(pricing.ok()) << pricing.error().message;
  // The greatest version is "10" because 10 is more than 9 as a number. Compared as plain text,
  // "10" would sort before "9" and the older table would be taken as current.
  EXPECT_EQ(pricing->currentVersion(), "10");
  EXPECT_EQ(pricing->versions(), (std::vector<std::string>{"9", "10"}));
  EXPECT_EQ(pricing->tables().size(), 2u);
}

TEST(PricingLoading, FailsWithoutPartialPricing) {
  // Each case pairs a folder with the error code and a part of the message that tells the user
  // what to look at: the file, the folder or the version.
  struct Case {
    const char* folder;
    ErrorCode code;
    const char* message;
  };
  // A folder that exists but has no table gives kNoSuchFile, and one that does not exist gives
  // kMissingResource. The two must stay apart, because loadFirstOf goes on to the next folder only
  // after the second kind.
  const Case cases[] = {
      {"undecodable", ErrorCode::kDecoding, "b.json"},
      {"wrong_provider", ErrorCode::kDecoding, "openai.json: \"rates\"[0]: \"provider\": unknown provider \"openai\""},
      {"no_json", ErrorCode::kNoSuchFile, "no_json"},
      {"duplicate_version", ErrorCode::kDuplicateVersion, "\"2025-06-01\""},
      {"does_not_exist", ErrorCode::kMissingResource, "could not load resource bundle: from "},
  };
  for (const Case& c : cases) {
    auto pricing = Pricing::loadFolder(kData / c.folder);
    ASSERT_FALSE(pricing.ok()) << c.folder;
    EXPECT_EQ(pricing.error().code, c.code) << c.folder;
    EXPECT_NE(pricing.error().message.find(c.message), std::string::npos) << c.folder << ": " << pricing.error().message;
  }
}

// The folders are tried in the order given. A missing one is passed over, but the first that opens
// settles the result, good or bad. Going on after a broken folder would price silently from other
// tables than the installed ones.
TEST(PricingLoading, UsesTheFirstFolderThatOpens) {
  auto fallback = Pricing::loadFirstOf({kData / "missing_a", kData / "two_versions"});
  ASSERT_TRUE(fallback.ok()) << fallback.error().message;
  EXPECT_EQ(fallback->currentVersion(), "10");

  // A folder that opens is the one: its failure is not covered up by a later folder.
  auto broken = Pricing::loadFirstOf({kData / "no_json", kData / "two_versions"});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().code, ErrorCode::kNoSuchFile);

  // A plain file is not a folder.
  auto none = Pricing::loadFirstOf({kData / "missing_a", kData / "two_versions" / "9.json"});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, ErrorCode::kMissingResource);
  // When none opens, the message names the folders tried, in order and joined with " or ", so that
  // the user sees where tables were expected.
  EXPECT_EQ(none.error().message, "could not load resource bundle: from " + (kData / "missing_a").string() + " or " +
                                      (kData / "two_versions" / "9.json").string());
}

TEST(PricingLoading, TriesInstalledThenBesideTheExecutableThenItsPrefixThenTheSourceTree) {
  const std::vector<fs::path> folders = Pricing::shippedTableFolders();
  // On Linux this link leads to the running program itself, so the expected folders do not depend
  // on the directory the test was started from.
  const fs::path executableFolder = fs::read_symlink("/proc/self/exe").parent_path();
  // The order matters, since the first folder that opens wins. For a program at /opt/x/bin/app the
  // second entry lies in /opt/x/bin and the third under /opt/x/share.
  std::vector<fs::path> expected{fs::path(build::kInstalledShareDir) / build::kPriceTablesFolder,
                                 executableFolder / build::kPriceTablesFolder,
                                 executableFolder.parent_path() / "share" / "tallyquill" / build::kPriceTablesFolder};
  // A packaged build never looks into the tree it was built from.
  if (*build::kSourceResourcesDir) expected.push_back(fs::path(build::kSourceResourcesDir) / build::kPriceTablesFolder);
  EXPECT_EQ(folders, expected);
}

// Tables without any rates are enough here, since only their versions matter. The same versions in
// different orders must give the same sorted list and the same current version.
TEST(PricingLoading, KeepsTheGreatestVersionAndRejectsDuplicates) {
  for (auto order : {std::vector<std::string>{"9", "10", "2"}, std::vector<std::string>{"10", "2", "9"}}) {
    std::vector<PriceTable> tables;
    for (const std::string& v : order) tables.push_back(PriceTable{v, {}});
    auto pricing = Pricing::fromTables(tables);
    ASSERT_TRUE(pricing.ok());
    EXPECT_EQ(pricing->currentVersion(), "10");
    EXPECT_EQ(pricing->versions(), (std::vector<std::string>{"2", "9", "10"}));
  }
  // "1" and "01" are distinct versions, ordered the same whatever the load order.
  for (auto order : {std::vector<std::string>{"01", "1"}, std::vector<std::string>{"1", "01"}}) {
    // Both versions have the value 1, so only the rule on leading zeros puts "1" before "01".
    // Without it they would count as equal, and one would be refused as a duplicate or the order
    // would follow loading.
    auto pricing = Pricing::fromTables({PriceTable{order[0], {}}, PriceTable{order[1], {}}});
    ASSERT_TRUE(pricing.ok());
    EXPECT_EQ(pricing->currentVersion(), "01");
    EXPECT_EQ(pricing->versions(), (std::vector<std::string>{"1", "01"}));
  }

  // The two tables of version "3" are not neighbours in the input, so a check that only compares
  // each table with the one before it, without sorting first, would miss them.
  auto duplicate = Pricing::fromTables({PriceTable{"3", {}}, PriceTable{"4", {}}, PriceTable{"3", {}}});
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().code, ErrorCode::kDuplicateVersion);
  // No tables at all is an error, with the same code as a folder without tables, so a Pricing that
  // was made successfully has a current version.
  auto empty = Pricing::fromTables({});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().code, ErrorCode::kNoSuchFile);
}

// ---------------------------------------------------------------------------
// Rate lookup

TEST(PricingRate, UsesTheStampedTableThenNewerOnes) {
  // Each rate's input price names it.
  auto pricing = Pricing::fromTables({
      table(R"({"version": "1", "rates": [
          {"provider": "codex", "models": ["old-only", "model-x"], "input": 1, "output": 0}]})"),
      table(R"({"version": "2", "rates": [
          {"provider": "claude", "models": ["model-x"], "input": 20, "output": 0},
          {"provider": "codex", "models": ["model-x"], "input": 21, "output": 0},
          {"provider": "codex", "models": ["Model-Y"], "input": 22, "output": 0},
          {"provider": "codex", "models": ["model-z"], "input": 23, "output": 0},
          {"provider": "codex", "models": ["model-z-2025-01-31", "model-w-2025-01-31"], "input": 24, "output": 0},
          {"provider": "codex", "models": ["model-w"], "input": 25, "output": 0}]})"),
      table(R"({"version": "10", "rates": [
          {"provider": "codex", "models": ["new-only", "model-x"], "input": 100, "output": 0}]})"),
  });
  // The result is dereferenced in the loop below, which is only allowed after success.
  ASSERT_TRUE(pricing.ok());

  struct Case {
    std::optional<std::string> model;
    std::optional<std::string> rateVersion;
    Provider provider;
    const char* input;  // of the rate found, or "none"
    const char* version;
  };
  // The search starts at the table with the sample's version and moves only to newer ones.
  // "new-only" at 2 is not in table 2, so table 10 gives 100; "model-x" at 1 stays at 1, although
  // both newer tables list it. Inside a table the sample's lower-cased name is looked for both
  // with and without its date, and the first rate that lists either form wins. That is why model-z
  // gets 23 from its undated entry and model-w gets 24 from its dated one.
  const Case cases[] = {
      {"Model-X-2025-01-31", "2", Provider::codex, "21", "2"},
      {"model-x-20250131", "2", Provider::claude, "20", "2"},
      {"model-x", "1", Provider::codex, "1", "1"},
      {"model-x", "10", Provider::codex, "100", "10"},
      {"model-x-2025", "2", Provider::codex, "none", ""},
      {"new-only", "2", Provider::codex, "100", "10"},  // 10 is newer than 2, not older
      {"new-only", "2", Provider::claude, "none", ""},
      {"old-only", "2", Provider::codex, "none", ""},   // older tables are never consulted
      {"model-y", "2", Provider::codex, "none", ""},    // a listed name with capitals never matches
      {"Model-Y", "2", Provider::codex, "none", ""},
      {"model-z-2025-01-31", "2", Provider::codex, "23", "2"},  // the earlier undated listing wins
      {"model-w-2025-01-31", "2", Provider::codex, "24", "2"},  // the earlier dated listing wins
      {"model-x", "3", Provider::codex, "none", ""},    // no table of that version
      {std::nullopt, "2", Provider::codex, "none", ""},
      {"model-x", std::nullopt, Provider::codex, "none", ""},
  };
  for (const Case& c : cases) {
    Sample s;
    s.model = c.model;
    s.rateVersion = c.rateVersion;
    auto found = pricing->rate(s, c.provider);
    const std::string label = c.model.value_or("(no model)") + " @" + c.rateVersion.value_or("(none)");
    EXPECT_EQ(found ? found->rate->input.toString() : "none", c.input) << label;
    // The version is that of the table the rate came from, not the sample's stamp: "new-only"
    // stamped 2 reports "10". Cases without a rate have no version to compare.
    if (found) {
      EXPECT_EQ(found->version, c.version) << label;
    }
  }
}

TEST(PricingRate, UserTablesPriceOnlyWhatNoShippedTableFromTheStampOnPrices) {
  auto pricing = Pricing::fromTables({
      table(R"({"version": "1", "rates": [{"provider": "codex", "models": ["shipped", "old-only"], "input": 1, "output": 0}]})"),
      table(R"({"version": "2", "rates": [
          {"provider": "codex", "models": ["shipped"], "input": 2, "output": 0},
          {"provider": "codex", "models": ["later"], "input": 3, "output": 0}]})"),
  });
  ASSERT_TRUE(pricing.ok());
  // Versions of the user's own never join the order, even one equal to a
  // shipped version or greater than every one.
  pricing->addUserTable(table(R"({"version": "99", "rates": [
      {"provider": "codex", "models": ["shipped", "mine", "later", "old-only"], "input": 50, "output": 0}]})"));
  pricing->addUserTable(table(R"({"version": "2", "rates": [
      {"provider": "codex", "models": ["mine", "second"], "input": 60, "output": 0}]})"));
  // The user's "99" is greater than every shipped version, yet the current version stays "2". If
  // it moved, new samples could be stamped with a version that the shipped tables do not have.
  EXPECT_EQ(pricing->currentVersion(), "2");
  EXPECT_EQ(pricing->versions(), (std::vector<std::string>{"1", "2"}));

  struct Case {
    const char* model;
    const char* stamp;
    const char* input;  // of the rate found, or "none"
    const char* version;
    bool user;
  };
  // User tables come last and in the order they were added. "later" at 1 is not in shipped table 1
  // but is in table 2, so the price is 3 and the user's 50 is not reached. "old-only" at 2 is
  // missing from table 2, and table 1 is older, so the user's 50 applies. A stamp that no shipped
  // table has ends the search before the user tables are looked at.
  const Case cases[] = {
      {"shipped", "2", "2", "2", false},   // a shipped rate is never overridden
      {"later", "1", "3", "2", false},     // a newer shipped table takes over from the user's
      {"later", "2", "3", "2", false},
      {"mine", "1", "50", "99", true},     // the first user table that lists it
      {"Mine-2026-11-13", "2", "50", "99", true},
      {"second", "2", "60", "2", true},
      {"old-only", "2", "50", "99", true}, // the older shipped table stays out
      {"mine", "7", "none", "", false},    // a stamp no shipped table has
  };
  for (const Case& c : cases) {
    Sample s;
    s.model = c.model;
    s.rateVersion = c.stamp;
    auto found = pricing->rate(s, Provider::codex);
    const std::string label = std::string(c.model) + " @" + c.stamp;
    EXPECT_EQ(found ? found->rate->input.toString() : "none", c.input) << label;
    if (!found) continue;
    EXPECT_EQ(found->version, c.version) << label;
    // For "second" the version is "2", the same as that of a shipped table, so this flag is what
    // tells the two sources apart.
    EXPECT_EQ(found->user, c.user) << label;
    EXPECT_EQ(found->table->version, c.version) << label;
  }
}

TEST(PricingLoading, UserTablesSkipWhatCannotBeReadAndIgnoreSubfolders) {
  testing_files::TempDir dir;
  const fs::path folder = dir.path() / "prices";
  auto pricing = Pricing::fromTables({PriceTable{"1", {}}});
  ASSERT_TRUE(pricing.ok());
  // Most users have no such folder, so its absence must leave both the tables and the list of
  // skipped files empty.
  pricing->addUserTables(folder);  // no folder: nothing to add, nothing wrong
  EXPECT_TRUE(pricing->userTables().empty());
  EXPECT_TRUE(pricing->skippedTables().empty());

  fs::create_directories(folder / "old");
  const std::string good = R"({"version": "mine", "rates": [{"provider": "codex", "models": ["m"], "input": 1, "output": 2}]})";
  writeFile(folder / "b.json", good);
  // JSON cut off in the middle, as after an interrupted write. It sorts before the good b.json, so
  // the test also shows that reading goes on after a failure.
  writeFile(folder / "a.json", R"({"version": "torn", "rates": [)");
  writeFile(folder / "old" / "c.json", good);
  writeFile(folder / "notes.txt", good);
  // A folder whose name ends in .json must be neither read nor reported as skipped.
  fs::create_directories(folder / "d.json");
  // This call returns no error. What cannot be read is collected in skippedTables(), so one bad
  // file costs the user that file only, unlike in the shipped folder, where it fails the whole
  // load.
  pricing->addUserTables(folder);
  ASSERT_EQ(pricing->userTables().size(), 1u);
  EXPECT_EQ(pricing->userTables()[0].version, "mine");
  ASSERT_EQ(pricing->skippedTables().size(), 1u);
  EXPECT_EQ(pricing->skippedTables()[0].file, folder / "a.json");
  EXPECT_FALSE(pricing->skippedTables()[0].reason.empty());

  // Lists the shipped tables first and the user's after them, so the positions checked below are
  // fixed.
  const std::vector<Pricing::TableFile> files = pricing->tableFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].table->version, "1");
  EXPECT_FALSE(files[0].user);
  EXPECT_EQ(files[1].file, folder / "b.json");
  EXPECT_TRUE(files[1].user);

  // A folder that cannot be listed is named too.
  writeFile(dir.path() / "not-a-folder", "");
  pricing->addUserTables(dir.path() / "not-a-folder");
  // The count goes from 1 to 2 because a second call adds to the earlier findings and does not
  // clear them.
  ASSERT_EQ(pricing->skippedTables().size(), 2u);
  EXPECT_EQ(pricing->skippedTables()[1].file, dir.path() / "not-a-folder");
}

// ---------------------------------------------------------------------------
// Cost, minimum input cost, quote

TEST(RateCost, PricesEachKindOfTokenExactly) {
  const PriceTable::Rate full = rate(R"("input": 3, "cacheRead": 0.3, "cacheWrite": 3.75, "hourCacheWrite": 6,
      "output": 15, "largeInputThreshold": 200001, "largeInputMultiplier": 2, "largeOutputMultiplier": 1.5)");
  // The next three rates each lack something or stretch the precision: no cache prices at all, a
  // write price without the one-hour price, and an output price of 30 decimal places.
  const PriceTable::Rate plain = rate(R"("input": 3, "output": 15)");
  const PriceTable::Rate noHour = rate(R"("input": 3, "cacheWrite": 3.75, "output": 15)");
  const PriceTable::Rate tiny = rate(R"("input": 0.075, "output": 0.000000000000000000000000000001)");
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

  struct Case {
    const char* name;
    const PriceTable::Rate& rate;
    Tokens tokens;  // input, cacheRead, cacheWrite, output, reasoning
    int64_t hourCacheWrite;
    const char* expected;
  };
  // Prices are per million tokens. At the threshold, 100000 + 50001 + 50000 = 200001 makes the
  // request large: (300000 + 15000.3 + 187500) × 2 + 1000 × 15 × 1.5 = 1027500.6, so 1.0275006.
  // One cache read fewer gives 0.5175. With kMax the total must stop at the limit, since a wrapped
  // sum would be negative and miss the threshold. A kind without a price spoils the amount only
  // when its count is above zero.
  const Case cases[] = {
      // (3000 + 1500 × 3.75 + 500 × 6 + 1500) ÷ 10^6
      {"mixed cache writes", full, {1000, 0, 2000, 100, 0}, 500, "0.013125"},
      {"large at the threshold", full, {100000, 50001, 50000, 1000, 0}, 0, "1.0275006"},
      {"not large one below", full, {100000, 50000, 50000, 1000, 0}, 0, "0.5175"},
      {"reasoning is not priced", full, {1000, 0, 0, 0, 1000000}, 0, "0.003"},
      {"total input saturates, still large", full, {kMax, 1, 0, 0, 0}, 0, "55340232221128.6548426"},
      {"cache read without a price", plain, {1000, 1, 0, 0, 0}, 0, "none"},
      {"no cache read, no price needed", plain, {1000, 0, 0, 0, 0}, 0, "0.003"},
      {"cache write without a price", plain, {0, 0, 1, 0, 0}, 0, "none"},
      {"one-hour write without a price", noHour, {0, 0, 1, 0, 0}, 1, "none"},
      {"standard write", noHour, {0, 0, 1, 0, 0}, 0, "0.00000375"},
      {"one token", tiny, {1, 0, 0, 1, 0}, 0, "0.000000075000000000000000000000000001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(c.rate.cost(sample(c.tokens, c.hourCacheWrite))), c.expected) << c.name;
  }
}

TEST(RateCost, MinimumInputCostTakesTheCheaperPriceAndTheLargeFactor) {
  const PriceTable::Rate full = rate(R"("input": 3, "cacheRead": 0.3, "output": 15,
      "largeInputThreshold": 200001, "largeInputMultiplier": 2)");
  const PriceTable::Rate plain = rate(R"("input": 3, "output": 15)");
  const PriceTable::Rate dearCache = rate(R"("input": 3, "cacheRead": 4, "output": 15)");
  // The threshold is there but no factor, so 1000 tokens count as large and still cost the plain
  // price, as if the factor were 1.
  const PriceTable::Rate noMultiplier = rate(R"("input": 3, "output": 15, "largeInputThreshold": 10)");
  struct Case {
    const PriceTable::Rate& rate;
    int64_t tokens;
    const char* expected;
  };
  // The lowest possible cost takes the cheaper of the input and cache read prices, or the input
  // price if there is no other. 200000 × 0.3 gives 0.06, and one token more reaches the threshold:
  // 200001 × 0.3 × 2 = 120000.6, so 0.1200006. For dearCache the cache read costs 4, so the input
  // price of 3 is used.
  const Case cases[] = {
      {full, 1000, "0.0003"},
      {full, 200000, "0.06"},
      {full, 200001, "0.1200006"},
      {plain, 1000, "0.003"},
      {dearCache, 1000, "0.003"},
      {noMultiplier, 1000, "0.003"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rate.minimumInputCost(c.tokens).toString(), c.expected) << c.tokens;
}

TEST(PricingQuote, IsEstimatedWhenTheCacheDurationMatters) {
  auto pricing = Pricing::fromTables({table(R"({"version": "7", "rates": [
      {"provider": "claude", "models": ["flagged"], "input": 3, "cacheWrite": 3.75, "hourCacheWrite": 6,
       "output": 15, "cacheDurationAffectsPrice": true},
      {"provider": "claude", "models": ["unflagged"], "input": 3, "cacheWrite": 3.75, "output": 15},
      {"provider": "claude", "models": ["flag-false"], "input": 3, "cacheWrite": 3.75, "output": 15,
       "cacheDurationAffectsPrice": false},
      {"provider": "claude", "models": ["no-cache"], "input": 3, "output": 15}]})")});
  ASSERT_TRUE(pricing.ok());
  struct Case {
    const char* model;
    int64_t cacheWrite;
    std::optional<bool> durationUnknown;
    std::optional<bool> estimated;  // none: no quote
  };
  // Either of two things makes a quote an estimate: the sample says outright that its cache
  // duration is unknown, even with no cache writes, or the rate is flagged and there are cache
  // writes. A duration field that is not set does not count as unknown, as the unflagged case with
  // 100 writes shows.
  const Case cases[] = {
      {"flagged", 100, false, true},  // even though the duration is known
      {"flagged", 100, std::nullopt, true},
      {"flagged", 0, false, false},
      {"flagged", 0, true, true},
      {"unflagged", 100, false, false},
      {"unflagged", 100, std::nullopt, false},
      {"unflagged", 100, true, true},
      {"flag-false", 100, false, false},
      {"no-cache", 100, false, std::nullopt},  // a rate but no amount
      {"unknown-model", 0, false, std::nullopt},
  };
  for (const Case& c : cases) {
    Sample s = sample({1000, 0, c.cacheWrite, 10, 0});
    s.model = c.model;
    s.rateVersion = "7";
    s.cacheDurationUnknown = c.durationUnknown;
    auto quote = pricing->quote(s, Provider::claude);
    const std::string label = std::string(c.model) + " " + std::to_string(c.cacheWrite);
    // Must stop the test on a mismatch: below, the expected flag is dereferenced whenever there is
    // a quote.
    ASSERT_EQ(quote.has_value(), c.estimated.has_value()) << label;
    if (!quote) continue;
    EXPECT_EQ(quote->estimated, *c.estimated) << label;
    EXPECT_EQ(quote->version, "7");
    // A quote is the rate that rate() finds, applied by cost(). Checking against that path keeps
    // the two from drifting apart.
    EXPECT_EQ(quote->amount, *pricing->rate(s, Provider::claude)->rate->cost(s));
  }
}

// ---------------------------------------------------------------------------
// The shipped table

fs::path shippedTables() { return fs::path(build::kSourceResourcesDir) / build::kPriceTablesFolder; }

TEST(ShippedTable, PricesKnownSamplesExactly) {
  auto pricing = Pricing::loadFolder(shippedTables());
  ASSERT_TRUE(pricing.ok()) << pricing.error().message;
  const std::string version = pricing->currentVersion();
  // Pins the newest table in the tree. Adding one with a greater version fails here first, as a
  // reminder that the amounts below belong to this version.
  EXPECT_EQ(version, "2026-12-01");

  struct Case {
    const char* model;
    Provider provider;
    Tokens tokens;  // input, cacheRead, cacheWrite, output, reasoning
    int64_t hourCacheWrite;
    const char* amount;  // or "none"
    bool estimated;
  };
  // Amounts follow from the table's prices per million. The same tokens cost 1.222506 on
  // claude-sonnet-4 (200001 × 3 × 2 + 1000 × 15 × 1.5) but 0.615003 on claude-sonnet-4-6, which
  // has no large-input factor. The two gpt-5.4 cases sit on both sides of its threshold: 272000 ×
  // 2.5 + 100 × 15 gives 0.6815, and one token more doubles the input price and raises the output
  // price by half. Rates belong to a provider, so a Claude name under codex finds nothing.
  const Case cases[] = {
      {"claude-sonnet-4-5-20250929", Provider::claude, {1000, 0, 2000, 100, 0}, 500, "0.013125", true},
      {"claude-sonnet-4-20250514", Provider::claude, {200001, 0, 0, 1000, 0}, 0, "1.222506", false},
      {"claude-sonnet-4-6", Provider::claude, {200001, 0, 0, 1000, 0}, 0, "0.615003", false},
      {"claude-opus-4-5-20251101", Provider::claude, {1000, 10000, 1000, 200, 0}, 1000, "0.025", true},
      {"claude-haiku-4-5-20251001", Provider::claude, {0, 1000000, 0, 0, 0}, 0, "0.1", false},
      // Cloud platforms' ids for the same models, priced alike.
      {"converse/jp.anthropic.claude-haiku-4-5-20251001-v1:0", Provider::claude, {0, 1000000, 0, 0, 0}, 0, "0.1", false},
      {"us.anthropic.claude-sonnet-4-5-20250929-v1:0", Provider::claude, {1000, 0, 2000, 100, 0}, 500, "0.013125", true},
      {"claude-sonnet-4-5@20250929", Provider::claude, {1000, 0, 2000, 100, 0}, 500, "0.013125", true},
      {"us.anthropic.claude-sonnet-4-5-20250929-v1:0", Provider::codex, {1, 0, 0, 0, 0}, 0, "none", false},
      {"gpt-5-codex", Provider::codex, {1000, 500, 0, 100, 0}, 0, "0.0023125", false},
      {"gpt-5", Provider::codex, {0, 0, 1000, 0, 0}, 0, "0.00125", false},  // no separate write price
      {"gpt-5.6", Provider::codex, {0, 0, 1000, 0, 0}, 0, "0.00625", false},
      {"gpt-5.4", Provider::codex, {272001, 0, 0, 100, 0}, 0, "1.362255", false},
      {"gpt-5.4", Provider::codex, {272000, 0, 0, 100, 0}, 0, "0.6815", false},
      {"gpt-5.4-mini", Provider::codex, {0, 1000000, 0, 0, 0}, 0, "0.075", false},
      {"gpt-5.6-sol", Provider::codex, {0, 0, 10, 0, 0}, 10, "none", false},  // no one-hour writes at OpenAI
      {"claude-sonnet-4-5", Provider::codex, {1, 0, 0, 0, 0}, 0, "none", false},
      {"<synthetic>", Provider::claude, {1, 0, 0, 0, 0}, 0, "none", false},
  };
  for (const Case& c : cases) {
    Sample s = sample(c.tokens, c.hourCacheWrite);
    s.model = c.model;
    s.rateVersion = version;
    // Set to known, so that an estimated quote can only come from the flag in the table.
    s.cacheDurationUnknown = false;
    auto quote = pricing->quote(s, c.provider);
    EXPECT_EQ(quote ? quote->amount.toString() : "none", c.amount) << c.model;
    if (quote) {
      EXPECT_EQ(quote->estimated, c.estimated) << c.model;
    }
  }
}

TEST(ShippedTable, PricesEveryModelTheLogsNameAndListsEachOnce) {
  auto pricing = Pricing::loadFolder(shippedTables());
  ASSERT_TRUE(pricing.ok()) << pricing.error().message;
  const std::pair<Provider, const char*> logged[] = {
      {Provider::claude, "claude-sonnet-4-5-20250929"}, {Provider::claude, "claude-opus-4-5-20251101"},
      {Provider::claude, "claude-haiku-4-5-20251001"},  {Provider::claude, "claude-opus-4-1-20250805"},
      {Provider::claude, "claude-sonnet-4-20250514"},   {Provider::codex, "gpt-5-codex"},
      {Provider::codex, "gpt-5.1-codex-max"},           {Provider::codex, "gpt-5.1-codex-mini"},
      {Provider::codex, "gpt-5.2"},                     {Provider::codex, "gpt-5"},
  };
  for (const auto& [provider, model] : logged) {
    // One token each of input, cache read, cache write and output, so a model that lacks any of
    // these prices gives no quote. One-hour writes stay at zero and are not covered here.
    Sample s = sample({1, 1, 1, 1, 0});
    s.model = model;
    s.rateVersion = pricing->currentVersion();
    EXPECT_TRUE(pricing->quote(s, provider).has_value()) << model;
  }

  // A name listed twice would hide the second price; an upper-case or dated
  // name would never match.
  for (const auto& [version, t] : pricing->tables()) {
    // Starts afresh for each table, because the same model is expected again in another version.
    // Only a repeat within one table and provider is an error, since the search stops at the first
    // rate that lists the name.
    std::set<std::pair<Provider, std::string>> seen;
    for (const PriceTable::Rate& r : t.rates) {
      for (const std::string& model : r.models) {
        EXPECT_TRUE(seen.insert({r.provider, model}).second) << version << ": " << model;
        // A name that normalizing leaves unchanged is already in lower case and has no date at its
        // end.
        EXPECT_EQ(normalizedModelName(model), model) << version << ": " << model;
      }
    }
  }
}

}  // namespace
}  // namespace tq
