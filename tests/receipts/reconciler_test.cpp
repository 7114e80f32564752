/*
 * Runs the receipt reconciler on small hand-built drafts and checks which receipt each sample's
 * tokens reach, how copies of a draft combine, and how rows are grouped, priced and flagged.
 * Builders make samples and drafts, run() passes them to the reconciler against one shared price
 * list, and table-driven cases go through check(), which compares input sums and incomplete flags
 * per receipt id. Because run() repeats the work with the consuming entry point, each test covers
 * both ways in. Tests about rows, estimates and billing call run() themselves and look at the
 * receipts directly.
 */
#include "core/receipts/reconciler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tq {
namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAre;

// Prices are parsed from text because a value such as 0.3 has no exact double, and the tests
// compare amounts for equality.
Decimal D(const char* text) { return Decimal::parse(text).value(); }

// USD per million tokens. model-b's cache writes depend on their lifetime,
// so a quote with cache writes is estimated; model-c is known only from
// table 2 on.
const Pricing& testPricing() {
  // Built on the first call and kept for the whole test program, so the returned reference stays
  // valid across tests.
  static const Pricing pricing = [] {
    PriceTable table;
    table.version = "1";
    PriceTable::Rate a;
    a.provider = Provider::claude;
    a.models = {"model-a"};
    a.input = D("3");
    a.cacheRead = D("0.3");
    a.cacheWrite = D("3.75");
    a.output = D("15");
    PriceTable::Rate b;
    b.provider = Provider::claude;
    b.models = {"model-b"};
    b.input = D("1");
    b.cacheRead = D("0.1");
    b.cacheWrite = D("1.25");
    b.output = D("5");
    b.cacheDurationAffectsPrice = true;
    table.rates = {a, b};
    PriceTable newer;
    newer.version = "2";
    // model-c copies every price of model-a, so the two differ only in name, table and the
    // one-hour write price. That lets a test put the same call to both and see what the extra
    // price changes.
    PriceTable::Rate c = a;
    c.models = {"model-c"};
    c.hourCacheWrite = D("6");
    newer.rates = {c};
    return Pricing::fromTables({table, newer}).value();
  }();
  return pricing;
}

// Stamps table version 1 on the sample, even for models that table lacks. Tests of other stamps or
// token kinds change the sample afterwards. Passing nullopt gives a call without a model name.
Sample call(std::string id, int64_t input, std::optional<std::string> model = "model-a") {
  Sample sample;
  sample.id = std::move(id);
  sample.model = std::move(model);
  sample.tokens.input = input;
  sample.rateVersion = "1";
  return sample;
}

// The link key equals the id, so another draft attaches itself by naming this id as its parent
// key. The id is used three times and is therefore copied, not moved.
Draft prompted(std::string id, std::vector<Sample> samples) {
  Draft draft;
  draft.id = id;
  draft.sessionID = "s";
  draft.prompt = "prompt of " + id;
  draft.linkKey = id;
  draft.samples = std::move(samples);
  return draft;
}

// Sets neither prompt nor link key, so a test that hangs further drafts on this one has to add a
// key, mostly through withLink.
Draft usage(std::string id, std::optional<std::string> parentKey, std::vector<Sample> samples) {
  Draft draft;
  draft.id = std::move(id);
  draft.sessionID = "s";
  draft.parentKey = std::move(parentKey);
  draft.samples = std::move(samples);
  return draft;
}

// Every case also checks that taking the drafts apart gives the same
// receipts, in the same order, and leaves no sample behind, and that a
// refusal to let them be taken leaves them whole.
std::vector<Receipt> run(const std::vector<Draft>& drafts, Provider provider = Provider::claude,
                         const BillingPreferences& billing = {}) {
  std::vector<Receipt> receipts = reconciler::receipts(drafts, provider, billing, testPricing());
  // The consuming call empties the drafts it is given, so it works on a copy and the caller's
  // drafts stay available for comparison. The pointers refer to elements of this vector, which
  // must not grow or shrink while they are in use.
  std::vector<Draft> taken = drafts;
  std::vector<Draft*> pointers;
  for (Draft& draft : taken) pointers.push_back(&draft);
  auto refused = [] { return false; };
  // The refused call has to come first: it must leave the drafts whole, which can only be checked
  // before the second call takes them. EXPECT is used throughout because gtest's ASSERT macros
  // need a function returning void.
  EXPECT_EQ(reconciler::receiptsTaking(pointers, provider, billing, testPricing(), refused), receipts) << "refused";
  EXPECT_EQ(taken, drafts) << "refused";
  EXPECT_EQ(reconciler::receiptsTaking(pointers, provider, billing, testPricing()), receipts) << "taking";
  // Holds for all drafts, including those whose samples lost to another copy or whose draft was
  // dropped.
  for (const Draft& draft : taken) EXPECT_TRUE(draft.samples.empty()) << "taking";
  return receipts;
}

// Each sample in these tests has its own input count, so the sum per receipt
// shows where the samples went.
std::map<std::string, int64_t> inputByReceipt(const std::vector<Receipt>& receipts) {
  std::map<std::string, int64_t> result;
  for (const Receipt& receipt : receipts) {
    int64_t sum = 0;
    for (const ModelUsage& row : receipt.models) sum += row.tokens.input;
    result[std::string(receipt.id)] = sum;
  }
  return result;
}

std::set<std::string> incompleteReceipts(const std::vector<Receipt>& receipts) {
  std::set<std::string> result;
  for (const Receipt& receipt : receipts) {
    if (receipt.incomplete) result.insert(std::string(receipt.id));
  }
  return result;
}

// Returns a reference into the given vector. When that vector is a temporary, the field must be
// read or copied within the same expression.
const Receipt& only(const std::vector<Receipt>& receipts, const std::string& id) {
  for (const Receipt& receipt : receipts) {
    if (receipt.id == id) return receipt;
  }
  ADD_FAILURE() << "no receipt " << id;
  // The failure is already recorded, so an empty receipt is returned to let the caller's remaining
  // expectations run instead of dereferencing nothing.
  static const Receipt none;
  return none;
}

// input must name every expected receipt, also those with a sum of 0, since whole maps are
// compared. Leaving incomplete out is itself an expectation: no receipt may carry the flag.
struct Case {
  const char* name;
  std::vector<Draft> drafts;
  std::map<std::string, int64_t> input;
  std::set<std::string> incomplete = {};
};

// Only copies of one draft depend on the order the caller lists them in; for
// distinct ids the result is also checked with the drafts listed backwards.
void check(const std::vector<Case>& cases, Provider provider = Provider::claude) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Receipt> receipts = run(c.drafts, provider);
    EXPECT_EQ(inputByReceipt(receipts), c.input);
    EXPECT_EQ(incompleteReceipts(receipts), c.incomplete);

    std::set<std::string> ids;
    for (const Draft& draft : c.drafts) ids.insert(std::string(draft.id));
    // Fewer ids than drafts means some id repeats, so the case holds copies whose order matters
    // and the backwards run is skipped.
    if (ids.size() < c.drafts.size()) continue;
    const std::vector<Draft> backwards(c.drafts.rbegin(), c.drafts.rend());
    const std::vector<Receipt> reversed = run(backwards, provider);
    EXPECT_EQ(inputByReceipt(reversed), c.input) << "listed backwards";
    EXPECT_EQ(incompleteReceipts(reversed), c.incomplete) << "listed backwards";
  }
}

// This helper and the three after it take the draft by value, so a case can vary a shared draft
// without changing it for the cases that follow.
Draft withLink(Draft draft, std::string linkKey) {
  draft.linkKey = std::move(linkKey);
  return draft;
}
Draft incomplete(Draft draft) {
  draft.incomplete = true;
  return draft;
}
Draft withComplete(Draft draft) {
  draft.incomplete = false;
  return draft;
}
Draft withParent(Draft draft, std::string parentKey) {
  draft.parentKey = std::move(parentKey);
  return draft;
}

TEST(Reconciler, UsageFollowsParentLinksToThePrompt) {
  // Inputs are distinct powers of ten, so each digit of a sum names a sample. In the shared-key
  // case, c follows k to a and on to p1, giving 1 + 100 + 10000 = 10101, while b brings p2 to 10 +
  // 1000 = 1010. Where a walk up the links finds no prompt, through a loop or a missing owner, the
  // usage stays under its own id. When q sends its samples up to p, its incomplete flag goes with
  // them, so only p is expected to be incomplete.
  check({
      {"child of a prompt; its incompleteness reaches the prompt",
       {prompted("p", {call("x1", 1)}), incomplete(usage("u", "p", {call("x2", 10)}))},
       {{"p", 11}},
       {"p"}},
      {"chain of two drafts without prompt",
       {prompted("p", {call("x1", 1)}), withLink(usage("u1", "k2", {call("x2", 10)}), "k1"),
        withLink(usage("u2", "p", {call("x3", 100)}), "k2")},
       {{"p", 111}}},
      {"two drafts linked to each other keep their own samples",
       {withLink(usage("u1", "k2", {call("x1", 1)}), "k1"), withLink(usage("u2", "k1", {call("x2", 10)}), "k2")},
       {{"u1", 1}, {"u2", 10}}},
      {"a draft that is its own parent",
       {withLink(usage("u", "k", {call("x1", 1)}), "k")},
       {{"u", 1}}},
      {"parent without owner",
       {prompted("p", {call("x1", 1)}), usage("u", "missing", {call("x2", 10)})},
       {{"p", 1}, {"u", 10}}},
      {"a later prompted draft takes a link key over",
       {withLink(usage("a", std::nullopt, {call("x1", 1)}), "k"), withLink(prompted("b", {call("x2", 10)}), "k"),
        usage("c", "k", {call("x3", 100)})},
       {{"a", 1}, {"b", 110}}},
      {"a later draft without prompt does not",
       {withLink(prompted("a", {call("x1", 1)}), "k"), withLink(usage("b", std::nullopt, {call("x2", 10)}), "k"),
        usage("c", "k", {call("x3", 100)})},
       {{"a", 101}, {"b", 10}}},
      {"of two drafts without prompt, the first in id order owns the key",
       {prompted("p1", {call("x1", 1)}), prompted("p2", {call("x2", 10)}),
        withLink(usage("a", "p1", {call("x3", 100)}), "k"), withLink(usage("b", "p2", {call("x4", 1000)}), "k"),
        usage("c", "k", {call("x5", 10000)})},
       {{"p1", 10101}, {"p2", 1010}}},
      {"a prompted draft with a parent sends its samples up and keeps an empty receipt",
       {prompted("p", {call("x1", 1)}), withParent(incomplete(prompted("q", {call("x2", 10)})), "p")},
       {{"p", 11}, {"q", 0}},
       {"p"}},
      {"a loop through a prompted draft ends there",
       {withParent(prompted("p", {call("x1", 1)}), "u"), withLink(usage("u", "p", {call("x2", 10)}), "u")},
       {{"p", 11}}},
  });
}

// With no owner for its parent key, the draft becomes a receipt of its own without a prompt. The
// flag must show both on the receipt and on its row.
TEST(Reconciler, UnattributedUsageKeepsItsOwnApproximateFlag) {
  Draft orphan = usage("u", "missing", {call("x", 5)});
  orphan.approximate = true;
  const std::vector<Receipt> receipts = run({orphan});
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_FALSE(receipts[0].prompt.has_value());
  EXPECT_TRUE(receipts[0].approximateAttribution);
  ASSERT_EQ(receipts[0].models.size(), 1u);
  EXPECT_TRUE(receipts[0].models[0].hasApproximatePromptMatch());
}

TEST(Reconciler, CountsEachSampleOnce) {
  // "e\u0301x" composes to "\u00e9x", which sorts after "\u00e9" although its
  // bytes sort before it.
  const std::string composed = "\xC3\xA9";
  const std::string decomposed = "e\xCC\x81x";
  // A prompt outranks size, so 5 tokens under a prompt beat 7 without one. Between prompted drafts
  // the larger call wins, and equal totals go to the later id. A prompted loser keeps an empty
  // receipt, whereas an unprompted draft that loses its only sample vanishes from the result.
  check({
      {"a prompted draft beats a larger unattributed copy listed later",
       {prompted("a", {call("x", 5)}), usage("b", std::nullopt, {call("x", 7)})},
       {{"a", 5}}},
      {"a prompted draft beats a larger unattributed copy listed earlier",
       {usage("a", std::nullopt, {call("x", 7)}), prompted("b", {call("x", 5)})},
       {{"b", 5}}},
      {"the larger call wins, listed second", {prompted("a", {call("x", 100)}), prompted("b", {call("x", 120)})},
       {{"a", 0}, {"b", 120}}},
      {"the larger call wins, listed first", {prompted("a", {call("x", 120)}), prompted("b", {call("x", 100)})},
       {{"a", 120}, {"b", 0}}},
      {"equal totals go to the later id, whatever the input order",
       {prompted("b", {call("x", 100)}), prompted("a", {call("x", 100)})},
       {{"a", 0}, {"b", 100}}},
      {"later in text order, not in bytes", {prompted(composed, {call("x", 100)}), prompted(decomposed, {call("x", 100)})},
       {{composed, 0}, {decomposed, 100}}},
  });
}

TEST(Reconciler, CodexKeepsACompleteCopyOverACutOffOne) {
  const Draft first = prompted("p", {call("x1", 1), call("x2", 10)});
  // Length here is the number of samples, not of tokens: the single-sample copy with 100 tokens is
  // shorter than first, which has two samples and 11 tokens. A replacement is total, so the
  // two-sample copy gives 100 + 1000 = 1100 and nothing of first remains. Being cut off only
  // counts against a copy when the one already held is complete.
  check(
      {
          {"shorter incomplete copy ignored", {first, incomplete(prompted("p", {call("x1", 100)}))}, {{"p", 11}}},
          {"shorter complete copy replaces", {first, prompted("p", {call("x1", 100)})}, {{"p", 100}}},
          {"incomplete copy as long replaces",
           {first, incomplete(prompted("p", {call("x1", 100), call("x3", 1000)}))},
           {{"p", 1100}},
           {"p"}},
          {"shorter incomplete copy replaces an incomplete one",
           {incomplete(first), incomplete(prompted("p", {call("x1", 100)}))},
           {{"p", 100}},
           {"p"}},
          {"copy without prompt ignored", {first, usage("p", std::nullopt, {call("x1", 100), call("x3", 1000)})}, {{"p", 11}}},
      },
      Provider::codex);
}

// Unlike the Codex rule, copies are joined sample by sample: ids found in just one copy survive,
// and a shared id is settled between its two versions.
TEST(Reconciler, ClaudeMergesCopiesBySampleId) {
  Draft first = prompted("p", {call("a", 100), call("b", 50)});
  first.incomplete = true;
  first.prompt = "first";
  // Sample b has the same total in both copies but another model, so the model of the resulting
  // row reveals which version was kept.
  Draft second = prompted("p", {call("b", 50, "model-b"), call("c", 7)});
  second.prompt = "second";

  // Equal totals: the later copy's sample stands.
  std::vector<Receipt> receipts = run({first, second});
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].prompt, "second");
  EXPECT_FALSE(receipts[0].incomplete);
  ASSERT_EQ(receipts[0].models.size(), 2u);
  EXPECT_EQ(receipts[0].models[0].model, "model-a");
  // 100 from a, found only in the first copy, plus 7 from c, found only in the second. The 50 of b
  // moved to model-b.
  EXPECT_EQ(receipts[0].models[0].tokens.input, 107);
  EXPECT_EQ(receipts[0].models[1].model, "model-b");
  EXPECT_EQ(receipts[0].models[1].tokens.input, 50);

  // A smaller call never replaces a larger one; incomplete only when both are.
  second.samples[0].tokens.input = 40;
  // With b at 40 in the second copy, the earlier 50 stays: 100 + 50 + 7 = 157. In the dropped-copy
  // case the sum is 100 + 50 = 150, and the flag remains because a copy that is dropped cannot
  // vouch for completeness either.
  check({
      {"smaller call keeps the earlier", {first, second}, {{"p", 157}}},
      {"both incomplete", {first, incomplete(second)}, {{"p", 157}}, {"p"}},
      {"a complete copy first", {withComplete(first), incomplete(second)}, {{"p", 157}}},
      {"three copies", {first, second, prompted("p", {call("d", 1000)})}, {{"p", 1157}}},
      {"copy without prompt dropped with its samples",
       {first, usage("p", std::nullopt, {call("a", 500), call("e", 9)})},
       {{"p", 150}},
       {"p"}},
      {"copy without prompt merges into one without prompt",
       {usage("u", std::nullopt, {call("a", 1)}), usage("u", std::nullopt, {call("b", 10)})},
       {{"u", 11}}},
  });

  // Parsers never repeat a sample id inside one draft; it must still count once.
  const std::vector<Receipt> repeated =
      run({prompted("p", {call("a", 5), call("a", 9)}), prompted("p", {call("a", 7)})});
  ASSERT_EQ(repeated.size(), 1u);
  ASSERT_EQ(repeated[0].models.size(), 1u);
  // Which of the repeats stands is left open. A sum such as 14 or 21 would mean that one id was
  // counted more than once.
  EXPECT_THAT(repeated[0].models[0].tokens.input, testing::AnyOf(5, 7, 9));
}

// The star follows estimated alone. A row whose price but not its token count is an estimate has
// no star.
std::string rowLabel(const ModelUsage& row) {
  return row.model.value_or("") + (row.estimated ? "*" : "");
}

TEST(Reconciler, GroupsPricesAndOrdersModelRows) {
  std::vector<Sample> samples = {
      call("s1", 1000, "model-b"), call("s2", 1000), call("s3", 2000), call("s4", 10),
      call("s5", 5, std::nullopt), call("s6", 7, "unknown-model"), call("s7", 0),
  };
  // The changes split model-a into three rows: s2 and s3 are exact and add up, s4 has an estimated
  // count, and s7 has an exact count but a price that depends on an unknown cache lifetime.
  samples[0].tokens.output = 100;
  samples[1].tokens.reasoning = 4;
  samples[2].tokens.reasoning = 6;
  samples[3].estimated = true;
  samples[6].tokens.cacheWrite = 100;
  samples[6].cacheDurationUnknown = true;
  Draft draft = prompted("p", samples);
  draft.sessionID = "session";
  draft.date = 1234.5;
  draft.quotaChange = QuotaChange{300, 2.5};

  const std::vector<Receipt> receipts = run({draft});
  ASSERT_EQ(receipts.size(), 1u);
  const Receipt& receipt = receipts[0];
  EXPECT_EQ(receipt.sessionID, "session");
  EXPECT_EQ(receipt.date, 1234.5);
  EXPECT_EQ(receipt.quotaChange, (QuotaChange{300, 2.5}));

  // Without approximate attribution, a row is estimated exactly when its token count is inferred,
  // so one argument sets both fields. A rate version is expected only together with a price.
  auto row = [](std::optional<std::string> model, Tokens tokens, bool inferred, bool priceEstimated,
                std::optional<Decimal> usd) {
    ModelUsage usage;
    usage.model = std::move(model);
    usage.tokens = tokens;
    usage.estimated = inferred;
    usage.priceEstimated = priceEstimated;
    usage.equivalentUSD = usd;
    if (usd) usage.rateVersion = "1";
    usage.tokenCountInferred = inferred;
    usage.promptAttributionEstimated = false;
    return usage;
  };
  // Amounts are tokens times the rate per million: 3000 * 3 gives 0.009, 100 * 3.75 gives
  // 0.000375, and 1000 * 1 + 100 * 5 gives 0.0015. The 10 reasoning tokens add nothing to the
  // first amount. Calls without a known model keep their tokens in a row without a price.
  EXPECT_THAT(receipt.models,
              UnorderedElementsAre(row(std::nullopt, {.input = 5}, false, false, std::nullopt),
                                   row("model-a", {.input = 3000, .reasoning = 10}, false, false, D("0.009")),
                                   row("model-a", {.cacheWrite = 100}, false, true, D("0.000375")),
                                   row("model-a", {.input = 10}, true, true, D("0.00003")),
                                   row("model-b", {.input = 1000, .output = 100}, false, false, D("0.0015")),
                                   row("unknown-model", {.input = 7}, false, false, std::nullopt)));
  std::vector<std::string> labels;
  for (const ModelUsage& usage : receipt.models) labels.push_back(rowLabel(usage));
  // Checked apart from the contents because two model-a rows share a label, and their order
  // between themselves is left open. The row without a model comes first, and the estimated row
  // follows the exact ones of its model.
  EXPECT_THAT(labels, ElementsAre("", "model-a", "model-a", "model-a*", "model-b", "unknown-model"));

  // Approximate attribution marks every row as estimated, whatever the counts.
  draft.approximate = true;
  const std::vector<Receipt> approximated = run({draft});
  ASSERT_EQ(approximated.size(), 1u);
  // Once every price counts as estimated, s7 no longer differs from s2 and s3 and joins their row,
  // so six rows become five. s4 stays apart because its token count is inferred.
  EXPECT_EQ(approximated[0].models.size(), 5u) << "cache-duration estimates join the other estimated rows";
  for (const ModelUsage& usage : approximated[0].models) {
    EXPECT_TRUE(usage.estimated);
    EXPECT_TRUE(usage.priceEstimated);
    EXPECT_EQ(usage.promptAttributionEstimated, true);
    // Approximate attribution must not make exact counts look inferred. Only the row of s4, with
    // its 10 input tokens, keeps this flag.
    EXPECT_EQ(usage.tokenCountInferred, usage.model == "model-a" && usage.tokens.input == 10);
  }
}

// Rates are looked up once per model and table version rather than once per
// call; every kind of call must still be priced exactly as Pricing::quote
// prices it alone.
TEST(Reconciler, PricesEachCallAsAQuoteDoes) {
  std::vector<Sample> calls = {call("plain", 1000), call("dated", 1000, "Model-A-2025-01-31"),
                               call("newer", 1000, "model-c"), call("unknown", 1000, "model-x"),
                               call("unnamed", 1000, std::nullopt), call("unstamped", 1000),
                               call("no-writes", 1000, "model-b")};
  // Covers a call that carries no table version at all.
  calls[5].rateVersion.reset();
  Sample lifetime = call("lifetime", 10, "model-b");
  lifetime.tokens.cacheWrite = 100;
  Sample unknownLifetime = call("unknown-lifetime", 10);
  unknownLifetime.tokens.cacheWrite = 100;
  unknownLifetime.cacheDurationUnknown = true;
  Sample hourWrites = call("hour-writes", 10);  // model-a has no one-hour price
  hourWrites.tokens.cacheWrite = 100;
  hourWrites.hourCacheWrite = 40;
  // Same tokens as the call before, but under model-c, which has a one-hour price. One call
  // therefore has no quote and the other has one, though only the model differs.
  Sample hourPriced = hourWrites;
  hourPriced.id = "hour-priced";
  hourPriced.model = "model-c";
  calls.insert(calls.end(), {lifetime, unknownLifetime, hourWrites, hourPriced});

  // The cases cover a newer table, estimated quotes and unpriced calls.
  ASSERT_EQ(testPricing().quote(calls[2], Provider::claude)->version, "2");
  ASSERT_TRUE(testPricing().quote(lifetime, Provider::claude)->estimated);
  ASSERT_FALSE(testPricing().quote(hourWrites, Provider::claude).has_value());
  ASSERT_TRUE(testPricing().quote(hourPriced, Provider::claude).has_value());

  for (const Sample& sample : calls) {
    SCOPED_TRACE(sample.id);
    const std::optional<Pricing::Quote> quote = testPricing().quote(sample, Provider::claude);
    // One sample per draft gives one row, so the row's amount is that call's price alone and can
    // be compared with the quote directly.
    const std::vector<Receipt> receipts = run({prompted("p", {sample})});
    ASSERT_EQ(receipts.size(), 1u);
    ASSERT_EQ(receipts[0].models.size(), 1u);
    const ModelUsage& row = receipts[0].models[0];
    EXPECT_EQ(row.equivalentUSD, quote ? std::optional<Decimal>(quote->amount) : std::nullopt);
    EXPECT_EQ(row.rateVersion, quote ? std::optional<std::string>(quote->version) : std::nullopt);
    EXPECT_EQ(row.priceEstimated, quote && quote->estimated);
  }
}

// Adds the observation time that the repeated-input estimate goes by. Calls made with call() alone
// have none.
Sample observed(std::string id, Instant at, int64_t input, int64_t cacheRead) {
  Sample sample = call(std::move(id), input);
  sample.tokens.cacheRead = cacheRead;
  sample.observedAt = at;
  return sample;
}

TEST(Reconciler, EstimatesRepeatedInputFromTheLastObservedCall) {
  // The cheapest input price of model-a is its cache-read price, 0.3.
  const Draft draft = prompted("p", {observed("a", 10, 1, 0), observed("b", 20, 1000, 1000), call("c", 50000)});
  Boxed<InputEstimate> estimate = run({draft})[0].repeatedInputEstimate;
  ASSERT_TRUE(estimate.has_value());
  EXPECT_EQ(*estimate, (InputEstimate{"model-a", 2000, D("0.0006")}));

  Draft tie = draft;
  // Shares instant 20 with b. As a2 it sorts before b and changes nothing; renamed b2 it sorts
  // after b, and its 7 tokens become the estimate.
  tie.samples.push_back(observed("a2", 20, 7, 0));
  estimate = run({tie})[0].repeatedInputEstimate;
  ASSERT_TRUE(estimate.has_value());
  EXPECT_EQ(estimate->tokens, 2000) << "equal instants: the greatest id";
  tie.samples.back().id = "b2";
  EXPECT_EQ(run({tie})[0].repeatedInputEstimate->tokens, 7);

  // The call counts for the estimate even where another prompt takes it.
  estimate = only(run({draft, prompted("q", {call("b", 5000)})}), "p").repeatedInputEstimate;
  ASSERT_TRUE(estimate.has_value());
  EXPECT_EQ(estimate->tokens, 2000);

  // Most variants spoil only the last observed call and leave a usable earlier one in place. No
  // estimate may appear then: the reconciler must not fall back to a, which would give 1 token.
  Draft estimated = draft;
  estimated.samples[1].estimated = true;
  Draft unnamed = draft;
  unnamed.samples[1].model.reset();
  Draft unknown = draft;
  unknown.samples[1].model = "unknown-model";
  Draft outputOnly = draft;
  outputOnly.samples[1].tokens = Tokens{.output = 10};
  Draft approximate = draft;
  approximate.approximate = true;
  Draft unobserved = draft;
  for (Sample& sample : unobserved.samples) sample.observedAt.reset();
  const std::vector<std::pair<const char*, std::vector<Draft>>> without = {
      {"last call estimated", {estimated}},
      {"last call without model", {unnamed}},
      {"last call unpriced", {unknown}},
      {"no input", {outputOnly}},
      {"approximate", {approximate}},
      {"incomplete", {incomplete(draft)}},
      {"incomplete child", {draft, incomplete(usage("u", "p", {call("x", 1)}))}},
      {"nothing observed", {unobserved}},
  };
  for (const auto& [name, drafts] : without) {
    EXPECT_FALSE(only(run(drafts), "p").repeatedInputEstimate.has_value()) << name;
  }
}

TEST(Reconciler, TakesBillingFromThePreferences) {
  // Drafts with a prompt but no samples are enough here, since a prompt alone yields a receipt.
  const std::vector<Draft> drafts = {prompted("a", {}), prompted("b", {})};
  BillingPreferences preferences;
  preferences.defaults[Provider::claude] = Billing::subscription;
  preferences.defaults[Provider::codex] = Billing::unknown;
  // Keyed by receipt id and not by provider, so it applies to b in both runs below and wins over
  // either default.
  preferences.overrides["b"] = Billing::separatelyBilled;

  const std::vector<Receipt> claude = run(drafts, Provider::claude, preferences);
  EXPECT_EQ(only(claude, "a").billing, Billing::subscription);
  EXPECT_EQ(only(claude, "a").billingEvidence, BillingEvidence::userSetting);
  EXPECT_EQ(only(claude, "b").billing, Billing::separatelyBilled);
  EXPECT_EQ(only(claude, "b").billingEvidence, BillingEvidence::userSetting);

  const std::vector<Receipt> codex = run(drafts, Provider::codex, preferences);
  EXPECT_EQ(only(codex, "a").billing, Billing::unknown);
  // A default of unknown does not count as a choice by the user, so the evidence is unknown too,
  // even though the preferences name this provider.
  EXPECT_EQ(only(codex, "a").billingEvidence, BillingEvidence::unknown);
  EXPECT_EQ(only(codex, "b").billing, Billing::separatelyBilled);
}

TEST(Reconciler, LinkDraftsWithoutUsageYieldNoReceipt) {
  // A Claude Code agent link: no prompt and no samples of its own, but the
  // agent's usage passes through it to the prompt.
  Draft link = usage("agent", "p", {});
  link.linkKey = "agent";
  const std::vector<Receipt> receipts =
      run({prompted("p", {}), link, usage("u", "agent", {call("x", 3)}), usage("empty", std::nullopt, {})});
  EXPECT_EQ(inputByReceipt(receipts), (std::map<std::string, int64_t>{{"p", 3}}));
}

}  // namespace
}  // namespace tq
