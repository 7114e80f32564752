/*
 * Checks the value types behind receipts and drafts: token arithmetic, provider and billing names,
 * billing preferences, their JSON form, and the prompt and sorting helpers of drafts. The JSON
 * tests write a value and read it back, or feed hand-written text to the reader, and so fix both
 * what is written and which older or damaged input is accepted. Reading is lenient about absent
 * optional fields and unknown keys but refuses a value as a whole when a required field is missing
 * or malformed. The tests share no state; only the receipt round trip uses the filled-in receipt
 * built by a helper.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "core/records/billing.h"
#include "core/records/draft.h"
#include "core/records/records_json.h"

namespace tq {
namespace {

// The total is 10 + 5 + 2 + 3 = 20 without the 7 reasoning tokens, whereas adding two values works
// field by field, reasoning included: 7 + 1 = 8.
TEST(Tokens, TotalLeavesReasoningOutButSumsAddIt) {
  Tokens a{10, 5, 2, 3, 7};
  EXPECT_EQ(a.total(), 20);
  Tokens sum = a + Tokens{1, 1, 1, 1, 1};
  EXPECT_EQ(sum, (Tokens{11, 6, 3, 4, 8}));
}

// Signed overflow is undefined in C++, so sums must stop at the limits. The last case needs this
// too: 0 minus INT64_MIN would be one more than INT64_MAX.
TEST(Tokens, SumsSaturateInsteadOfWrapping) {
  Tokens big{INT64_MAX - 1, 0, 0, 0, INT64_MAX};
  Tokens sum = big + Tokens{5, 0, 0, 0, 1};
  EXPECT_EQ(sum.input, INT64_MAX);
  EXPECT_EQ(sum.reasoning, INT64_MAX);
  EXPECT_EQ((Tokens{INT64_MAX, INT64_MAX, 0, 0, 0}).total(), INT64_MAX);
  EXPECT_EQ(saturatingAdd(INT64_MIN, -1), INT64_MIN);
  EXPECT_EQ(saturatingSub(INT64_MIN, 1), INT64_MIN);
  EXPECT_EQ(saturatingSub(0, INT64_MIN), INT64_MAX);
}

// Raw values are the stored form and are case-sensitive, with no value returned for an unknown
// spelling. Titles are display text and can differ: "claude" is shown as "Claude Code".
TEST(Provider, RawValuesMatchExactly) {
  EXPECT_EQ(providerFromRawValue("codex"), Provider::codex);
  EXPECT_EQ(providerFromRawValue("claude"), Provider::claude);
  EXPECT_FALSE(providerFromRawValue("Claude"));
  EXPECT_EQ(title(Provider::claude), "Claude Code");
  EXPECT_EQ(title(Billing::separatelyBilled), "Pay as you go");
  EXPECT_FALSE(billingFromRawValue("Subscription"));
}

// The lookup goes from the override for that exact id to the provider's default and ends at
// unknown. The override for codex:s:1 therefore leaves codex:s:2 on the subscription default, and
// claude has neither.
TEST(BillingPreferences, OverrideBeatsDefaultAndNothingMeansUnknown) {
  BillingPreferences prefs;
  prefs.defaults[Provider::codex] = Billing::subscription;
  prefs.overrides["codex:s:1"] = Billing::separatelyBilled;
  EXPECT_EQ(prefs.billingFor("codex:s:1", Provider::codex), Billing::separatelyBilled);
  EXPECT_EQ(prefs.billingFor("codex:s:2", Provider::codex), Billing::subscription);
  EXPECT_EQ(prefs.billingFor("claude:s:1", Provider::claude), Billing::unknown);
  EXPECT_EQ(BillingPreferences::evidenceFor(Billing::unknown), BillingEvidence::unknown);
  EXPECT_EQ(BillingPreferences::evidenceFor(Billing::subscription), BillingEvidence::userSetting);
}

// Fills the optional fields with values unlike their defaults, so that one lost in writing or
// reading makes the comparison fail. A field added to the receipt should be set here as well.
Receipt fullReceipt() {
  Receipt r;
  r.id = "claude:s1:u1";
  r.provider = Provider::claude;
  r.sessionID = "s1";
  r.workplace = Workplace("/home/dana/work/app", "fix/tray");
  r.date = 760019696.789;
  // Quotes, a newline, a tab and a multi-byte character exercise the string escaping in both
  // directions.
  r.prompt = "Fix the \"parser\"\n\ttab \xE2\x9C\x93";
  ModelUsage u;
  u.model = "claude-sonnet-4-5";
  u.tokens = Tokens{1000, 2000, 300, 40, 5};
  u.estimated = true;
  u.priceEstimated = true;
  u.equivalentUSD = *Decimal::parse("0.075");
  u.rateVersion = "2026-12-01";
  // An explicit false has to survive next to estimated being true: if it were dropped as a
  // default, the reader would fall back to estimated and the answer would flip.
  u.tokenCountInferred = false;
  u.promptAttributionEstimated = true;
  // The default-constructed second entry covers the same fields when they are absent.
  r.models = {u, ModelUsage{}};
  r.billing = Billing::subscription;
  r.billingEvidence = BillingEvidence::userSetting;
  r.quotaChange = QuotaChange{300, 2.5};
  r.repeatedInputEstimate = InputEstimate{"claude-sonnet-4-5", 3300, *Decimal::parse("0.00099")};
  r.approximateAttribution = true;
  r.incomplete = true;
  return r;
}

TEST(RecordsJson, ReceiptRoundTripsExactly) {
  Receipt r = fullReceipt();
  std::string text = toJson(r);
  // The price is a bare JSON number with its exact decimal digits, not a string; the reader
  // refuses the string form.
  EXPECT_NE(text.find("\"equivalentUSD\":0.075"), std::string::npos) << text;
  EXPECT_NE(text.find("\"date\":760019696.789"), std::string::npos) << text;
  // The one workplace value is written as two keys, project for the folder and branch for the
  // branch.
  EXPECT_NE(text.find(R"("project":"/home/dana/work/app","branch":"fix/tray")"), std::string::npos) << text;
  auto back = fromJson<Receipt>(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, r);
  // Writing the value read back must give the same text, so repeated saves don't change a record.
  EXPECT_EQ(toJson(*back), text);
}

TEST(RecordsJson, DraftRoundTripsWithShortestInstants) {
  Draft d;
  d.id = "codex:t:turn-1";
  d.sessionID = "t";
  d.workplace = Workplace("/w", "");
  d.date = 0.1 + 0.2;  // needs all 17 digits to read back
  d.prompt = "hello";
  d.linkKey = "codex:turn-1";
  // The quota change holds the same hard double as the date, because it takes its own path through
  // the writer and has to keep its precision too.
  d.quotaChange = QuotaChange{10080, 0.30000000000000004};
  Sample s;
  s.id = "codex:response:r1";
  s.tokens = Tokens{1, 2, 3, 4, 5};
  s.hourCacheWrite = 1;
  s.cacheDurationUnknown = false;
  s.observedAt = 1e9 / 3;
  s.rateVersion = "9";
  // One filled and one default sample check that present and absent optionals can sit in the same
  // list.
  d.samples = {s, Sample{}};
  auto back = fromJson<Draft>(toJson(d));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, d);
}

TEST(RecordsJson, AbsentOptionalsAreNotWritten) {
  Receipt r;
  r.id = "codex:s:1";
  std::string receipt = toJson(r);
  // Searching for "null" as well makes sure that absent fields are left out rather than written
  // with a null value.
  for (const char* key : {"\"prompt\"", "\"quotaChange\"", "\"repeatedInputEstimate\"", "\"project\"", "\"branch\"",
                          "null"}) {
    EXPECT_EQ(receipt.find(key), std::string::npos) << key << " in " << receipt;
  }
  Draft d;
  std::string draft = toJson(d);
  for (const char* key : {"\"parentKey\"", "\"linkKey\"", "\"prompt\"", "\"quotaChange\"", "\"project\"", "\"branch\""}) {
    EXPECT_EQ(draft.find(key), std::string::npos) << key << " in " << draft;
  }
}

TEST(RecordsJson, MissingOrNullOptionalsReadAsAbsent) {
  // The text leaves out cacheDurationUnknown, which then reads as false, gives observedAt as null,
  // and carries an unknown key whose nested array and object must be skipped whole.
  const char* sample = R"({"id":"x","tokens":{"input":1,"cacheRead":0,"cacheWrite":0,"output":0,"reasoning":0},
                          "estimated":false,"hourCacheWrite":0,"observedAt":null,"unknownKey":[1,{"a":2}]})";
  auto s = fromJson<Sample>(sample);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_FALSE(s->cacheDurationUnknown);
  EXPECT_FALSE(s->observedAt);
  EXPECT_FALSE(s->rateVersion);
  EXPECT_FALSE(s->model);

  auto r = fromJson<Receipt>(R"({"models":[],"billing":"unknown","billingEvidence":"unknown","id":"a",
      "provider":"codex","sessionID":"s","date":1,"approximateAttribution":false,"incomplete":false,
      "prompt":null,"project":null})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_FALSE(r->prompt);
  // The workplace is not an optional itself: a null project and a missing branch both read as its
  // empty halves.
  EXPECT_TRUE(r->workplace.empty());
  EXPECT_FALSE(r->quotaChange);
  EXPECT_FALSE(r->repeatedInputEstimate);
}

// Without tokenCountInferred the answer is taken from estimated; when the key is there it wins
// either way, as the second and third cases show. A missing promptAttributionEstimated counts as
// false, even when estimated is true.
TEST(RecordsJson, ModelUsageFlagsFallBackForOlderRecords) {
  struct Case {
    const char* extra;
    bool inferred;
    bool approximate;
  } cases[] = {
      {R"("estimated":true)", true, false},
      {R"("estimated":true,"tokenCountInferred":false)", false, false},
      {R"("estimated":false,"tokenCountInferred":true)", true, false},
      {R"("estimated":false,"promptAttributionEstimated":true)", false, true},
  };
  for (const Case& c : cases) {
    std::string text = std::string(R"({"tokens":{"input":0,"cacheRead":0,"cacheWrite":0,"output":0,"reasoning":0},)") +
                       R"("priceEstimated":false,)" + c.extra + "}";
    auto u = fromJson<ModelUsage>(text);
    ASSERT_TRUE(u.ok()) << c.extra << ": " << u.error().message;
    EXPECT_EQ(u->hasInferredTokenCount(), c.inferred) << c.extra;
    EXPECT_EQ(u->hasApproximatePromptMatch(), c.approximate) << c.extra;
  }
}

TEST(RecordsJson, BadValuesFailTheWholeValue) {
  const std::string tokens = R"({"input":1,"cacheRead":0,"cacheWrite":0,"output":0,"reasoning":0})";
  // The object is left open here so that each case can append its remaining fields and close it.
  const std::string receiptHead = R"({"id":"a","provider":"codex","sessionID":"s","date":1,"models":[],)";
  struct Case {
    const char* what;
    std::string text;
    bool receipt;  // otherwise a draft
  } cases[] = {
      {"missing incomplete", receiptHead + R"("billing":"unknown","billingEvidence":"unknown","approximateAttribution":false})", true},
      {"capitalised provider", R"({"id":"a","provider":"Claude","sessionID":"s","date":1,"models":[],"billing":"unknown","billingEvidence":"unknown","approximateAttribution":false,"incomplete":false})", true},
      {"unknown billing", receiptHead + R"("billing":"free","billingEvidence":"unknown","approximateAttribution":false,"incomplete":false})", true},
      {"null required", receiptHead + R"("billing":"unknown","billingEvidence":"unknown","approximateAttribution":null,"incomplete":false})", true},
      {"string decimal", receiptHead + R"("billing":"unknown","billingEvidence":"unknown","approximateAttribution":false,"incomplete":false,"models":[{"tokens":)" + tokens + R"(,"estimated":false,"priceEstimated":false,"equivalentUSD":"0.1"}]})", true},
      {"trailing content", receiptHead + R"("billing":"unknown","billingEvidence":"unknown","approximateAttribution":false,"incomplete":false} {})", true},
      {"sample without hourCacheWrite", R"({"id":"d","sessionID":"s","date":1,"approximate":false,"incomplete":false,"samples":[{"id":"x","tokens":)" + tokens + R"(,"estimated":false}]})", false},
      {"fractional token count", R"({"id":"d","sessionID":"s","date":1,"approximate":false,"incomplete":false,"samples":[{"id":"x","tokens":{"input":1.5,"cacheRead":0,"cacheWrite":0,"output":0,"reasoning":0},"estimated":false,"hourCacheWrite":0}]})", false},
      {"not JSON", "{\"id\":", false},
  };
  for (const Case& c : cases) {
    // Only the refusal is checked, not the message, so the wording of errors can change freely.
    bool ok = c.receipt ? fromJson<Receipt>(c.text).ok() : fromJson<Draft>(c.text).ok();
    EXPECT_FALSE(ok) << c.what;
  }
}

TEST(Draft, SetPromptTrimsCutsAndKeepsTheFirst) {
  Draft d;
  // Trimming comes before the cut, so the leading blanks don't use up any of the 160 characters.
  // The call also sets the date, and a later call changes neither prompt nor date.
  d.setPrompt("\n\n  " + std::string(200, 'x') + " \r\n", 5);
  EXPECT_EQ(d.prompt, std::string(160, 'x'));
  EXPECT_EQ(d.date, 5);
  d.setPrompt("later", 9);
  EXPECT_EQ(d.prompt, std::string(160, 'x'));
  EXPECT_EQ(d.date, 5);

  // Characters, not bytes: 161 flags (8 bytes each) keep 160 flags.
  std::string flags;
  // One flag is two code points of four bytes each and counts as one character. A cut by bytes or
  // code points would keep fewer flags or split one; the right result is 160 * 8 = 1280 bytes.
  for (int i = 0; i < 161; ++i) flags += "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
  Draft f;
  f.setPrompt(flags, 0);
  EXPECT_EQ(f.prompt->size(), 160u * 8);

  Draft empty;
  // A prompt of blanks only is stored as an empty string, which differs from having no prompt.
  empty.setPrompt(" \t\n", 1);
  EXPECT_EQ(empty.prompt, "");
}

// Against std::stable_sort on lists with several cycles, equal ids (whose
// copies must keep their order) and ids that are in order already.
TEST(Draft, SortByIDIsAStableSort) {
  // In the eight-id case the first five drafts form one cycle of moves, f is in place already, and
  // h and g swap. In b, a, b, a, c, a the copies must end in the order 1, 3, 5, 0, 2, 4 by
  // starting position.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"a"}, {"a", "b", "c"}, {"c", "b", "a"}, {"b", "a", "b", "a", "c", "a"},
      {"e", "d", "a", "c", "b", "f", "h", "g"}, {"x", "x", "x"},
  };
  for (const std::vector<std::string>& ids : cases) {
    std::vector<Draft> drafts;
    for (size_t i = 0; i < ids.size(); ++i) {
      Draft d;
      d.id = ids[i];
      d.sessionID = std::to_string(i);  // tells copies of one id apart
      drafts.push_back(d);
    }
    std::vector<Draft> expected = drafts;
    std::stable_sort(expected.begin(), expected.end(), [](const Draft& a, const Draft& b) { return a.id < b.id; });
    sortByID(drafts);
    // Drafts compare with their session ids, so two copies of one id in swapped order fail here
    // although their ids look sorted.
    EXPECT_EQ(drafts, expected) << testing::PrintToString(ids);
    // Equal neighbours and the empty list count as being in order.
    EXPECT_TRUE(inIDOrder(drafts));
  }
}

}  // namespace
}  // namespace tq
