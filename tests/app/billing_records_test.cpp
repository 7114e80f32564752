/*
 * Checks how billing data is turned into JSON and back, then how BillingRecords keeps that JSON in
 * a settings file. The first tests call the encode and decode functions directly, without a file.
 * The fixture tests put raw values under the monthly and prompts keys, build a BillingRecords over
 * the same file, change it through its setters, and compare the maps in memory, the change signals
 * and the stored bytes. The two keys are independent: undecodable data reads as an empty map and
 * stays in the file until a write to that same key replaces it.
 */
#include "app/billing_records.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/records/billing_amount.h"
#include "core/support/decimal.h"

namespace tq {

// Readable failure messages.
static void PrintTo(const BillingAmount& a, std::ostream* os) { *os << a.value.toString() << ' ' << a.currency; }
// GoogleTest finds PrintTo by argument-dependent lookup, which doesn't look into an unnamed
// namespace. Both overloads therefore have to stay directly in tq, above the unnamed namespace
// that holds the tests.
static void PrintTo(const PromptOutcome& o, std::ostream* os) {
  if (o.kind == PromptOutcome::Kind::included) {
    *os << "included";
  } else {
    *os << "extra ";
    PrintTo(o.amount, os);
  }
}

namespace {

// Text that does not parse fails the running test but still returns a default Decimal, so the
// optional is never dereferenced while empty and the test goes on to report its other checks.
Decimal dec(std::string_view text) {
  auto d = Decimal::parse(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(Decimal());
}

BillingAmount amount(std::string_view value, std::string currency = "USD") {
  return BillingAmount{dec(value), std::move(currency)};
}

// ---- JSON forms ----

TEST(PromptOutcomeJson, WritesTheExactForms) {
  EXPECT_EQ(encodePromptOutcomes({{"claude:a", PromptOutcome::included()}}), R"({"claude:a":{"included":{}}})");
  // The amount goes in as 12.50 and comes out as 12.5: the encoder drops the trailing zero and
  // writes a bare JSON number, not a string.
  EXPECT_EQ(encodePromptOutcomes({{"codex:b", PromptOutcome::extra(amount("12.50"))}}),
            R"({"codex:b":{"extra":{"_0":{"value":12.5,"currency":"USD"}}}})");
  EXPECT_EQ(encodeMonthlyCosts({{"codex:Plus", amount("20", "EUR")}}),
            R"({"codex:Plus":{"value":20,"currency":"EUR"}})");
  EXPECT_EQ(encodePromptOutcomes({}), "{}");
}

TEST(PromptOutcomeJson, ReadsOutcomesWithoutCheckingAmounts) {
  struct Case {
    const char* json;
    PromptOutcome expected;
  };
  // The second case also shows that whatever sits inside `included` is ignored, and the third that
  // the order of `currency` and `value` does not matter.
  const Case cases[] = {
      {R"({"included":{}})", PromptOutcome::included()},
      {R"({ "included" : {"note":[1,2]} })", PromptOutcome::included()},
      {R"({"extra":{"_0":{"currency":"USD","value":12.5}}})", PromptOutcome::extra(amount("12.5"))},
      // Decoding takes what was stored: no sign, range or code checks.
      {R"({"extra":{"_0":{"value":-3,"currency":"nope","x":true},"_1":0}})",
       PromptOutcome::extra(amount("-3", "nope"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The decoder takes a whole map, so each outcome is wrapped as the only entry, for example
    // {"id":{"included":{}}}.
    auto decoded = decodePromptOutcomes(std::string(R"({"id":)") + c.json + "}");
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_EQ(decoded->at("id"), c.expected);
  }
}

TEST(PromptOutcomeJson, RefusesMalformedOutcomes) {
  struct Case {
    const char* json;
    const char* error;  // expected message, or nullptr for any
  };
  // Keys are counted as written, so a repeated `included` is refused with the same message as two
  // different members, even though its last value alone would decode.
  const Case cases[] = {
      {R"({})", "Invalid number of keys found, expected one."},
      {R"({"included":{},"extra":{"_0":{"value":1,"currency":"USD"}}})",
       "Invalid number of keys found, expected one."},
      {R"({"included":5,"included":{}})", "Invalid number of keys found, expected one."},
      {R"({"included":[]})", nullptr},
      {R"({"extra":{}})", nullptr},
      {R"({"extra":{"_0":{"value":1}}})", nullptr},
      {R"({"extra":{"_0":{"currency":"USD"}}})", nullptr},
      {R"({"extra":{"_0":{"value":"1","currency":"USD"}}})", nullptr},
      {R"({"extra":{"_0":{"value":1,"currency":1}}})", nullptr},
      {R"({"refunded":{}})", nullptr},
      {R"("included")", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto decoded = decodePromptOutcomes(std::string(R"({"id":)") + c.json + "}");
    ASSERT_FALSE(decoded.ok());
    if (c.error) {
      // Looks for the text anywhere in the message, so the decoder may add context around it.
      EXPECT_NE(decoded.error().message.find(c.error), std::string::npos) << decoded.error().message;
    }
  }
}

// Every cut of a valid document either fails or reads; none may crash.
TEST(PromptOutcomeJson, SurvivesEveryTruncation) {
  const std::string full = encodePromptOutcomes(
      {{"claude:a", PromptOutcome::included()}, {"codex:b", PromptOutcome::extra(amount("0.10"))}});
  // The loop stops one short of the full length. Each prefix, from the empty string on, lacks at
  // least the brace that closes the outer object, so each must be refused.
  for (size_t n = 0; n < full.size(); ++n) {
    EXPECT_FALSE(decodePromptOutcomes(full.substr(0, n)).ok()) << full.substr(0, n);
  }
  EXPECT_TRUE(decodePromptOutcomes(full).ok());
}

// ---- BillingRecords on a settings file ----

class BillingRecordsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
  // scratch folder.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString path() const { return dir_.filePath("settings.ini"); }

  // A fresh QSettings on the same file, as a new process would see it.
  std::unique_ptr<QSettings> openSettings() const {
    return std::make_unique<QSettings>(path(), QSettings::IniFormat);
  }

  // The QSettings ends with this call and its destructor writes out pending changes, so the value
  // is in place before a test opens its own.
  void store(const char* key, const QVariant& value) {
    auto settings = openSettings();
    settings->setValue(key, value);
  }

  QVariant stored(const char* key) const { return openSettings()->value(key); }

  QTemporaryDir dir_;
};

TEST_F(BillingRecordsTest, LoadsBothMapsAndWritesOnlyPrompts) {
  // Deliberately not the form the encoder writes: there is a space after the comma, codex comes
  // before claude, and 90.00 keeps its zeros. Any rewrite of this key would change the bytes
  // compared further down.
  const QByteArray monthly = R"({"codex:Plus":{"value":20,"currency":"USD"}, "claude:Max":{"currency":"EUR","value":90.00}})";
  store(BillingRecords::kMonthlyKey, monthly);
  store(BillingRecords::kPromptsKey, QByteArray(R"({"claude:1":{"included":{}}})"));

  auto settings = openSettings();
  BillingRecords records(settings.get());
  EXPECT_EQ(records.monthly(), (MonthlyCosts{{"claude:Max", amount("90", "EUR")}, {"codex:Plus", amount("20")}}));
  EXPECT_EQ(records.prompts(), (PromptOutcomes{{"claude:1", PromptOutcome::included()}}));

  int changes = 0;
  // Sender and lambda share a thread, so the slot runs inside setPrompt and the count can be
  // checked without running the event loop.
  QObject::connect(&records, &BillingRecords::promptsChanged, [&] { ++changes; });
  records.setPrompt(PromptOutcome::extra(amount("3.5")), "claude:1");  // replaces
  records.setPrompt(PromptOutcome::included(), "codex:2");
  records.setPrompt(std::nullopt, "claude:1");
  EXPECT_EQ(changes, 3);
  // Copied before anything else touches the file: QSettings objects in one
  // process share pending writes, and any of them may flush them.
  const QString copy = dir_.filePath("copy.ini");
  // The copy holds only what had reached the disk when the last setPrompt returned, so a write
  // still pending in memory would be missing from it.
  ASSERT_TRUE(QFile::copy(path(), copy));
  const PromptOutcomes expected{{"codex:2", PromptOutcome::included()}};
  EXPECT_EQ(records.prompts(), expected);

  EXPECT_EQ(stored(BillingRecords::kPromptsKey).toByteArray().toStdString(), encodePromptOutcomes(expected));
  EXPECT_EQ(stored(BillingRecords::kMonthlyKey).toByteArray(), monthly);  // left exactly as it was

  // A different file name gives this QSettings no state in common with the one still open, so the
  // values really come from the disk.
  QSettings again(copy, QSettings::IniFormat);
  BillingRecords reloaded(&again);  // a later start, while the writer is still open
  EXPECT_EQ(reloaded.prompts(), expected);
  EXPECT_EQ(reloaded.monthly(), records.monthly());
  EXPECT_EQ(reloaded.promptsForViews().value("codex:2").toMap().value("kind").toString(), "included");
}

TEST_F(BillingRecordsTest, OneOutcomeWithTwoMembersEmptiesTheWholeMap) {
  const QByteArray prompts =
      R"({"claude:1":{"included":{}},"claude:2":{"included":{},"extra":{"_0":{"value":1,"currency":"USD"}}}})";
  store(BillingRecords::kPromptsKey, prompts);
  auto settings = openSettings();
  BillingRecords records(settings.get());
  // claude:1 is valid on its own, yet it is dropped too: decoding takes the whole map or nothing.
  // Loading alone must not write the empty result back.
  EXPECT_TRUE(records.prompts().empty());
  EXPECT_EQ(stored(BillingRecords::kPromptsKey).toByteArray(), prompts);
}

TEST_F(BillingRecordsTest, RemovingAnUnknownIdStillRewritesTheStoredMap) {
  // Valid but not in our own compact form, so the rewrite is visible.
  store(BillingRecords::kPromptsKey, QByteArray(R"({ "codex:1" : { "included" : { } } })"));
  auto settings = openSettings();
  BillingRecords records(settings.get());
  int changes = 0;
  QObject::connect(&records, &BillingRecords::promptsChanged, [&] { ++changes; });

  records.setPrompt(std::nullopt, "codex:unknown");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(records.prompts(), (PromptOutcomes{{"codex:1", PromptOutcome::included()}}));
  EXPECT_EQ(stored(BillingRecords::kPromptsKey).toByteArray().toStdString(), R"({"codex:1":{"included":{}}})");
}

TEST_F(BillingRecordsTest, CorruptStoredDataStartsEmptyAndStaysUntilTheNextChange) {
  // Each value is stored under both keys, so a shape meant for one map must also be refused by the
  // other.
  std::vector<QVariant> corrupt = {
      QByteArray(""),
      QByteArray("null"),
      QByteArray("[]"),
      QByteArray(R"({"codex:Plus":1})"),
      QByteArray(R"({"x":{"value":1,"currency":"USD"})"),  // cut short
      QByteArray(R"({"x":{"value":1,"currency":"USD"}} {})"),
      QByteArray(R"({"x":{"value":1e999999,"currency":"USD"}})"),  // beyond Decimal's exponents
      QByteArray(R"({"x":{"value":1,"currency":"\ud800"}})"),
      QByteArray("{\"\xff\xfe\":{\"included\":{}}}"),
      QByteArray(100000, '['),
      QVariant(QString(R"({"codex:Plus":{"value":20,"currency":"USD"}})")),  // text, not data
      QVariant(42),
      QVariant(QStringList{"a", "b"}),
  };
  // The fixed seed gives the same bytes on every run, so a failing case number can be reproduced.
  std::mt19937 random(20261216);
  for (int length : {1, 7, 64, 4096}) {
    QByteArray bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    corrupt.push_back(bytes);
  }

  for (size_t i = 0; i < corrupt.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    {
      auto settings = openSettings();
      settings->setValue(BillingRecords::kMonthlyKey, corrupt[i]);
      settings->setValue(BillingRecords::kPromptsKey, corrupt[i]);
    }
    // Compared with what the settings return rather than with corrupt[i], because the INI format
    // does not keep every type: a number such as 42 can come back as text.
    const QVariant monthlyBefore = stored(BillingRecords::kMonthlyKey);
    const QVariant before = stored(BillingRecords::kPromptsKey);

    auto settings = openSettings();
    BillingRecords records(settings.get());
    EXPECT_TRUE(records.monthly().empty());
    EXPECT_TRUE(records.prompts().empty());
    EXPECT_EQ(stored(BillingRecords::kPromptsKey), before);

    // The first change starts from the empty map, so it replaces the corrupt prompts with this
    // single entry and leaves the monthly key alone.
    records.setPrompt(PromptOutcome::included(), "claude:1");
    EXPECT_EQ(stored(BillingRecords::kPromptsKey).toByteArray(), R"({"claude:1":{"included":{}}})");
    EXPECT_EQ(stored(BillingRecords::kMonthlyKey), monthlyBefore);
  }
}

TEST_F(BillingRecordsTest, SetMonthlyWritesTheWholeMapAndReplacesOneThatDidNotDecode) {
  const QByteArray corrupt = R"({"codex:plus":{"value":"20","currency":"USD"}})";  // a string value
  store(BillingRecords::kMonthlyKey, corrupt);
  auto settings = openSettings();
  BillingRecords records(settings.get());
  ASSERT_TRUE(records.monthly().empty());
  int changes = 0;
  QObject::connect(&records, &BillingRecords::monthlyChanged, [&] { ++changes; });

  // A prompt record leaves the undecodable monthly map alone; only a monthly
  // write replaces it.
  records.setPrompt(PromptOutcome::included(), "codex:1");
  EXPECT_EQ(stored(BillingRecords::kMonthlyKey).toByteArray(), corrupt);
  // The keys come out as provider, colon and plan, such as codex:plus. Codex is given first but
  // claude is written first, as the map orders its entries by key.
  records.setMonthly({{BillingRecords::monthlyKey(Provider::codex, "plus"), amount("20.5")},
                      {BillingRecords::monthlyKey(Provider::claude, "max"), amount("0", "EUR")}});
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(stored(BillingRecords::kMonthlyKey).toByteArray().toStdString(),
            R"({"claude:max":{"value":0,"currency":"EUR"},"codex:plus":{"value":20.5,"currency":"USD"}})");
  EXPECT_EQ(records.monthlyForViews().value("codex:plus").toMap().value("value").toString(), "20.5");

  // An empty map is stored as {}; the key is not removed.
  records.setMonthly({});
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(stored(BillingRecords::kMonthlyKey).toByteArray(), "{}");
  EXPECT_EQ(stored(BillingRecords::kPromptsKey).toByteArray(), R"({"codex:1":{"included":{}}})");
}

TEST_F(BillingRecordsTest, DecimalsRoundTripExactly) {
  // Chosen to expose any detour through double: 1e400 is beyond its range, and the longer values
  // carry more digits than it can hold.
  const std::vector<std::string> values = {
      "0.10",
      "123456789012.123456",
      "999999999999.999999",
      "0.000001",
      "12345678901234567890.123456789012345678",  // 38 digits: no double holds this
      "1e400",
      "0",
  };
  {
    auto settings = openSettings();
    BillingRecords records(settings.get());
    for (size_t i = 0; i < values.size(); ++i) {
      records.setPrompt(PromptOutcome::extra(amount(values[i])), "codex:" + std::to_string(i));
    }
  }
  const std::string storedText = stored(BillingRecords::kPromptsKey).toByteArray().toStdString();
  // The comma at the end of the search text pins the last digit, so a number with extra digits
  // after it would not match.
  EXPECT_NE(storedText.find("\"value\":123456789012.123456,"), std::string::npos) << storedText;
  EXPECT_NE(storedText.find("\"value\":12345678901234567890.123456789012345678,"), std::string::npos) << storedText;

  auto settings = openSettings();
  BillingRecords records(settings.get());
  // Fatal, because at() below throws if an id is missing.
  ASSERT_EQ(records.prompts().size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const PromptOutcome& outcome = records.prompts().at("codex:" + std::to_string(i));
    EXPECT_EQ(outcome, PromptOutcome::extra(amount(values[i]))) << values[i];
  }
}

}  // namespace
}  // namespace tq
