// Price tables of the user's own and unpriced usage, through the real
// program on a small Codex log: one prompt of a model the shipped table
// prices and one of a gateway's name for a model it knows under another.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_config.h"
#include "tests/cli/cli_fixture.h"

namespace tq::cli_test {
namespace {

using testing_store::readBytes;
using testing_store::writeFile;

// 49,530 tokens of gpt-5.1-codex-max ($0.0386 at the shipped rates) and
// 41,220 of gpt-5-1-codex-2025-11-13.
constexpr const char* kSession =
    R"({"timestamp":"2026-12-16T09:12:00.000Z","type":"session_meta","payload":{"id":"0f1a2b3c-0000-4000-8000-000000000001","timestamp":"2026-12-16T09:12:00.000Z","cwd":"/home/dana/app"}}
{"timestamp":"2026-12-16T09:12:01.000Z","type":"turn_context","payload":{"turn_id":"1","cwd":"/home/dana/app","model":"gpt-5.1-codex-max"}}
{"timestamp":"2026-12-16T09:12:01.000Z","type":"event_msg","payload":{"type":"user_message","message":"Explain the router.","images":[]}}
{"timestamp":"2026-12-16T09:12:40.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":48210,"cached_input_tokens":31000,"output_tokens":1320,"reasoning_output_tokens":410,"total_tokens":0},"last_token_usage":{"input_tokens":48210,"cached_input_tokens":31000,"output_tokens":1320,"reasoning_output_tokens":410,"total_tokens":0}}}}
{"timestamp":"2026-12-16T09:12:41.000Z","type":"event_msg","payload":{"type":"task_complete","turn_id":"1"}}
{"timestamp":"2026-12-16T10:05:00.000Z","type":"turn_context","payload":{"turn_id":"2","cwd":"/home/dana/app","model":"gpt-5-1-codex-2025-11-13"}}
{"timestamp":"2026-12-16T10:05:00.000Z","type":"event_msg","payload":{"type":"user_message","message":"now update the changelog","images":[]}}
{"timestamp":"2026-12-16T10:05:30.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":88210,"cached_input_tokens":61000,"output_tokens":2540,"reasoning_output_tokens":500,"total_tokens":0},"last_token_usage":{"input_tokens":40000,"cached_input_tokens":30000,"output_tokens":1220,"reasoning_output_tokens":90,"total_tokens":0}}}}
{"timestamp":"2026-12-16T10:05:31.000Z","type":"event_msg","payload":{"type":"task_complete","turn_id":"2"}}
)";

// The 41,220 tokens are 40,000 input plus 1,220 output of the second prompt. Cached and reasoning
// tokens are parts of those two and are not added again, and the log's running total of 88,210
// input covers both prompts.
constexpr const char* kNotPriced = "  Not priced: gpt-5-1-codex-2025-11-13 (41,220 tokens)\n";
// Cost at input 1.25, cache read 0.125 and output 10 per million: 17,210 uncached tokens give
// 21,512.5, 31,000 cached give 3,875 and 1,320 output give 13,200. That is 38,587.5 millionths,
// shown as $0.0386. The column spaces count too, since the tests look for the whole line.
constexpr const char* kShippedLine = "  gpt-5.1-codex-max (Codex)                           49,530 tokens     $0.0386\n";
constexpr const char* kUnpricedLine = "  gpt-5-1-codex-2025-11-13 (Codex)                    41,220 tokens    unpriced\n";

// The gateway's model at the rates of gpt-5.1-codex.
constexpr const char* kUserTable =
    R"({"version": "mine", "rates": [{"provider": "codex", "models": ["gpt-5-1-codex"],
        "input": 1.25, "cacheRead": 0.125, "cacheWrite": 1.25, "output": 10}]})";
// 10,000 uncached tokens at 1.25, 30,000 cached at 0.125 and 1,220 output at 10 make 12,500 +
// 3,750 + 12,200 = 28,450 millionths of a dollar, printed as $0.0284.
constexpr const char* kUserPricedLine =
    "  gpt-5-1-codex-2025-11-13 (Codex)                    41,220 tokens     $0.0284\n";

// Both paths are built from the base's `dir`, which exists before these initializers run. The
// `prices` folder is only named here, not created, so a test starts without user tables until it
// writes one.
struct PricesHome : CliHome {
  fs::path logs = dir.path() / "logs";
  fs::path prices = dir.path() / "home" / ".config" / "Tallyquill" / "prices";

  // Writes the one Codex log and an empty Claude projects folder, so the usage the program finds
  // under these logs is the two prompts of `kSession`.
  PricesHome() {
    writeFile(logs / "codex" / "sessions" / "2026" / "12" / "16" /
                  "rollout-2026-12-16T09-12-00-0f1a2b3c-0000-4000-8000-000000000001.jsonl",
              kSession);
    fs::create_directories(logs / "claude" / "projects");
  }
  // Adds the same `--store` to each call, so later runs of one home see the ledger that earlier
  // runs left. The tests depend on this when they change a price table between two runs. `program`
  // lets a test start a copy from another folder.
  CliRun run(std::vector<std::string> args, const std::string& program = TQ_TALLYQUILL_PATH) const {
    args.push_back("--store");
    args.push_back(ledger.string());
    return runProgram(program, args, environment(logs / "codex", logs / "claude"));
  }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs the same day report twice on one ledger, with the user's table added in between. The second
// run must price the gateway's model and leave the shipped model's line exactly as it was.
TEST(CliPrices, AUserTableAddsAModelAndKeepsEveryShippedPrice) {
  PricesHome home;
  // No folder at all: the model is named under the day's total.
  CliRun before = home.run({"day", "2026-12-16"});
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(before.err, "");
  // The pieces are joined into one search text, so the total, the note and both model rows must
  // follow each other with nothing between. 49,530 + 41,220 gives the 90,750, and the known cost
  // stands beside the word for the unpriced rest.
  EXPECT_TRUE(has(before.out, "Day total: 90,750 tokens, $0.0386 + unpriced\n" + std::string(kNotPriced) +
                                  kUnpricedLine + kShippedLine))
      << before.out;

  // Added after the usage was imported: the samples already in the ledger are priced too.
  writeFile(home.prices / "gateway.json", kUserTable);
  CliRun after = home.run({"day", "2026-12-16"});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.err, "");
  // The total comes from the unrounded costs: 38,587.5 + 28,450 = 67,037.5 millionths, shown as
  // $0.067. The user's row now directly follows the total, which leaves no room for the note about
  // unpriced models.
  EXPECT_TRUE(has(after.out, "Day total: 90,750 tokens, $0.067\n" + std::string(kUserPricedLine) + kShippedLine))
      << after.out;
  EXPECT_FALSE(has(after.out, "Not priced")) << after.out;
}

TEST(CliPrices, BrokenFilesAreNamedAndSkippedAndSubfoldersIgnored) {
  // `PRICES` in an expected message stands for a folder known only at run time. An empty `err`
  // means the run must print no error at all, and `priced` picks which line the report must hold
  // for the gateway's model.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // under the prices folder
    std::string err;                                          // PRICES for the folder
    bool priced;
  } cases[] = {
      {"a torn file beside a good one",
       {{"a.json", R"({"version": "torn", "rates": [)"}, {"b.json", kUserTable}},
       "tallyquill: skipped the price table PRICES/a.json: ",
       true},
      {"a rate of an unknown provider", {{"a.json", R"({"version": "x", "rates": [{"provider": "openai"}]})"}},
       "tallyquill: skipped the price table PRICES/a.json: \"rates\"[0]: \"provider\": unknown provider \"openai\"\n",
       false},
      {"a table in a subfolder", {{"old/b.json", kUserTable}}, "", false},
      {"not a table's name", {{"b.json.txt", kUserTable}}, "", false},
  };
  // Each case gets a home of its own, so neither a price file nor a ledger already priced by one
  // case can change the outcome of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PricesHome home;
    for (const auto& [name, content] : c.files) writeFile(home.prices / name, content);
    CliRun run = home.run({"day", "2026-12-16"});
    EXPECT_EQ(run.status, 0);
    std::string err = c.err;
    // 6 is the length of `PRICES`. Only its first occurrence is replaced, and a case with an empty
    // message skips the step.
    if (const size_t at = err.find("PRICES"); at != std::string::npos) err.replace(at, 6, home.prices.string());
    // Only the start is compared, so the torn file's message may go on with the parser's own
    // words. For an empty expectation this comparison passes whatever was printed, so the next
    // check is the one that demands silence.
    EXPECT_EQ(run.err.substr(0, err.size()), err);
    EXPECT_EQ(run.err.empty(), err.empty()) << run.err;
    // In the first case the good table must still be used although the file before it could not be
    // read. In the others the gateway's model has to stay in the note of unpriced models.
    EXPECT_TRUE(has(run.out, c.priced ? kUserPricedLine : kNotPriced)) << run.out;
    EXPECT_TRUE(has(run.out, kShippedLine)) << run.out;
  }
}

// Sticky versions keep their meaning when the program ships a newer table:
// the old usage of a model it already priced keeps its price, and a model
// the user priced goes over to the shipped rate that now knows it.
TEST(CliPrices, ALaterShippedTableTakesOverFromAUserTable) {
  if (fs::exists(fs::path(build::kInstalledShareDir) / build::kPriceTablesFolder)) {
    GTEST_SKIP() << "an installed price-table folder comes before one beside the program";
  }
  PricesHome home;
  // The program beside a table folder of its own, which it reads first.
  const fs::path bin = home.dir.path() / "bin";
  // The table folder must lie right beside the copied program, because the copy is run from `bin`
  // and the test later adds a newer table to this folder.
  const fs::path bundle = bin / build::kPriceTablesFolder;
  fs::create_directories(bundle);
  fs::copy_file(TQ_TALLYQUILL_PATH, bin / "tallyquill");
  // The real shipped table is used rather than an invented one, so the first run gives the same
  // $0.0386 and $0.0284 as the other tests.
  const fs::path shipped = fs::path(build::kSourceResourcesDir) / build::kPriceTablesFolder / "2026-12-01.json";
  if (!fs::exists(shipped)) GTEST_SKIP() << "no source tree";
  fs::copy_file(shipped, bundle / "2026-12-01.json");
  const std::string program = (bin / "tallyquill").string();

  writeFile(home.prices / "gateway.json", kUserTable);
  // This run has to come before the newer table is written: it puts both prompts into the ledger,
  // one priced by the shipped table and one by the user's.
  CliRun mine = home.run({"day", "2026-12-16"}, program);
  ASSERT_EQ(mine.status, 0) << mine.err;
  EXPECT_TRUE(has(mine.out, std::string(kUserPricedLine) + kShippedLine)) << mine.out;

  // The newer table prices both models and lies beside the old one, which stays. The user's
  // `gateway.json` stays as well, so what changes in the next run comes from this file alone.
  writeFile(bundle / "2027-02-01.json", R"({"version": "2027-02-01", "rates": [
      {"provider": "codex", "models": ["gpt-5.1-codex-max", "gpt-5-1-codex"],
       "input": 2, "cacheRead": 0.2, "cacheWrite": 2, "output": 20}]})");
  CliRun later = home.run({"day", "2026-12-16"}, program);
  ASSERT_EQ(later.status, 0) << later.err;
  // At the new rates the gateway's model costs 20,000 + 6,000 + 24,400 = 50,400 millionths, so
  // $0.0504. The other model would come to 67,020 millionths, but its line must still show
  // $0.0386.
  EXPECT_TRUE(has(later.out, "  gpt-5-1-codex-2025-11-13 (Codex)                    41,220 tokens     $0.0504\n" +
                                 std::string(kShippedLine)))
      << later.out;
  CliRun json = home.run({"receipts", "--json", "--all"}, program);
  EXPECT_TRUE(has(json.out, R"("model":"gpt-5.1-codex-max")")) << json.out;
  // Each receipt names the table that priced it. Both shipped versions must appear, and `mine`
  // must be gone even though the user's table is still in its folder.
  EXPECT_TRUE(has(json.out, R"("rateVersion":"2026-12-01")")) << json.out;
  EXPECT_TRUE(has(json.out, R"("rateVersion":"2027-02-01")")) << json.out;
  EXPECT_FALSE(has(json.out, R"("rateVersion":"mine")")) << json.out;
}

TEST(CliPrices, ListsTablesAndEachModelsRateAsTextAndJson) {
  PricesHome home;
  writeFile(home.prices / "broken.json", "{");

  CliRun text = home.run({"prices"});
  ASSERT_EQ(text.status, 0) << text.err;
  // The parser's wording is not fixed here: the text after the last ": " is taken from the actual
  // output and put back into the expected one. What is really checked is everything before it, the
  // prefix and the full path.
  EXPECT_EQ(text.err, "tallyquill: skipped the price table " + (home.prices / "broken.json").string() +
                          ": " + text.err.substr(text.err.rfind(": ") + 2));
  EXPECT_TRUE(has(text.out, "Price tables:\n  2026-12-01        21 rates   ")) << text.out;
  EXPECT_TRUE(has(text.out, "  skipped                      " + (home.prices / "broken.json").string() + ": "))
      << text.out;
  EXPECT_TRUE(has(text.out,
                  "\nModels in your receipts (rates in US dollars per million tokens):\n"
                  "  Codex        gpt-5-1-codex-2025-11-13          1 prompt         41,220 tokens  unpriced\n"
                  "  Codex        gpt-5.1-codex-max                 1 prompt         49,530 tokens  2026-12-01: "
                  "input 1.25, cache read 0.125, cache write 1.25, output 10\n"))
      << text.out;
  EXPECT_TRUE(has(text.out, "go in\n  " + (home.prices / "NAME.json").string() + "\n")) << text.out;

  CliRun json = home.run({"prices", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(has(json.out, R"({"tables":[{"version":"2026-12-01","file":")")) << json.out;
  // The bracket right after the first entry closes the list, so the broken file must not count as
  // a table. It appears under `skipped` instead.
  EXPECT_TRUE(has(json.out, R"(","origin":"shipped","rates":21}],"skipped":[{"file":")" +
                                (home.prices / "broken.json").string()))
      << json.out;
  // The closing brackets show that these two models are the whole list and that `models` is the
  // last key. The unpriced model has all its 41,220 tokens in `unpricedTokens` and no `rate`
  // object.
  EXPECT_TRUE(has(json.out, R"("userFolder":")" + home.prices.string() + R"(","models":[)"
                            R"({"provider":"codex","model":"gpt-5-1-codex-2025-11-13","prompts":1,"tokens":41220,"unpricedTokens":41220},)"
                            R"({"provider":"codex","model":"gpt-5.1-codex-max","prompts":1,"tokens":49530,"unpricedTokens":0,)"
                            R"("rate":{"version":"2026-12-01","origin":"shipped","input":1.25,"cacheRead":0.125,"cacheWrite":1.25,"output":10}}]})"))
      << json.out;
}

// Feeds the program's own output back to it twice: first a template with one rate, then one with
// none. Both must be read as a table without a complaint.
TEST(CliPrices, TheTemplateReadsBackAsATableThatPricesTheUnpricedModels) {
  PricesHome home;
  CliRun made = home.run({"prices", "--template"});
  ASSERT_EQ(made.status, 0) << made.err;
  // Its name as a table lists it, and the prices of the model it resembles.
  EXPECT_TRUE(has(made.out, R"({"provider":"codex","models":["gpt-5-1-codex"],"input":1.25,"cacheRead":0.125,)"
                            R"("cacheWrite":1.25,"output":10})"))
      << made.out;
  // The hint goes to standard error, which keeps standard output pure JSON that can be saved as a
  // table unchanged.
  EXPECT_TRUE(has(made.err, "gpt-5-1-codex has the prices of gpt-5.1-codex (2026-12-01); check them\n")) << made.err;
  EXPECT_TRUE(has(made.err, (home.prices / "NAME.json").string())) << made.err;

  writeFile(home.prices / "template.json", made.out);
  CliRun json = home.run({"prices", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err, "");
  EXPECT_TRUE(has(json.out, R"("file":")" + (home.prices / "template.json").string() + R"(","origin":"user","rates":1})"))
      << json.out;
  // Only the start of the version is compared, since the rest is not fixed by this test. Zero
  // unpriced tokens show that the undated name in the template also matches the dated model in the
  // log.
  EXPECT_TRUE(has(json.out, R"("model":"gpt-5-1-codex-2025-11-13","prompts":1,"tokens":41220,"unpricedTokens":0,)"
                            R"("rate":{"version":"user-)"))
      << json.out;

  // With every model priced, the template has no rate, and still reads back.
  CliRun empty = home.run({"prices", "--template"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_TRUE(has(empty.out, "\"rates\": []\n}\n")) << empty.out;
  // Replaces the earlier template, so the last run reads a user table with an empty rate list.
  writeFile(home.prices / "template.json", empty.out);
  EXPECT_EQ(home.run({"prices"}).err, "");
}

TEST(CliPrices, DailyNamesTheUnpricedModelsOfTheDaysShown) {
  PricesHome home;
  CliRun text = home.run({"daily"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(has(text.out, "\nNot priced: gpt-5-1-codex-2025-11-13 (41,220 tokens)\n")) << text.out;
  CliRun json = home.run({"daily", "--json"});
  EXPECT_TRUE(has(json.out, R"(,"notPriced":[{"provider":"codex","model":"gpt-5-1-codex-2025-11-13","tokens":41220}]})"))
      << json.out;
  // The last day shown is the one before the usage, so the note must follow the chosen range and
  // not the whole ledger.
  EXPECT_FALSE(has(home.run({"daily", "--until", "2026-12-15"}).out, "Not priced"));
}

}  // namespace
}  // namespace tq::cli_test
