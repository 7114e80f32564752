/*
 * Checks how CodexTranscript turns a JSON-lines session log into drafts, token samples and quota
 * changes. Small builders write log rows as text, lines joins them, and parseRows parses the
 * result and expects no malformed line. The first tests call the readers and decision functions
 * directly with tables of cases; the later ones send whole sessions through parse. Row order is
 * part of a fixture's meaning, since a running total is measured against the one before it and a
 * prompt can join the turn in progress. Tests that must see a second reading go through
 * TrickleSource, which counts restarts.
 */
#include "core/logs/codex_transcript.h"
#include "tests/logs/trickle_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tq {
namespace {

using Counter = CodexTranscript::Counter;
using LimitReading = CodexTranscript::LimitReading;
using UsageSource = CodexTranscript::UsageSource;

// One log line of `type`, stamped `second` seconds after 2025-01-31T12:00:00Z;
// `extra` adds top-level members such as an ordinal.
std::string row(std::string_view type, std::string_view payload, int second = 0,
                std::string_view extra = "") {
  // The stamp takes 20 characters plus its terminator. The hour is fixed at 12, so `second` has to
  // stay below 3600; 92, for instance, becomes 12:01:32.
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "2025-01-31T12:%02d:%02dZ", second / 60, second % 60);
  // Nothing is escaped here: `type` must be plain text, while `payload` goes in below as raw JSON.
  // That lets tests pass arrays or bare strings where the parser expects an object.
  std::string line = std::string(R"({"timestamp":")") + stamp + R"(","type":")" + std::string(type) + '"';
  if (!extra.empty()) line += "," + std::string(extra);
  return line + R"(,"payload":)" + std::string(payload) + "}";
}

// Wraps `fields` in braces to form the payload, so the "type" inside `fields` is the event's own
// kind and sits one level below the row's "event_msg".
std::string event(std::string_view fields, int second = 0, std::string_view extra = "") {
  return row("event_msg", "{" + std::string(fields) + "}", second, extra);
}

// The same instant that row() stamps for second 0, so a test can write kStart + 3 for the time of
// a row built with second 3.
const Instant kStart = *parseIso8601("2025-01-31T12:00:00Z");
constexpr int64_t kLater = 1738400000;  // a reset time after every row

// The arguments follow how often tests set them, not the order of the JSON keys. `input` includes
// the cached part, as in the log, and no total_tokens is written, so a reader has to take input
// plus output as the total.
std::string usage(int64_t input, int64_t output = 0, int64_t cached = 0, int64_t reasoning = 0) {
  return "{\"input_tokens\":" + std::to_string(input) + ",\"cached_input_tokens\":" + std::to_string(cached) +
         ",\"output_tokens\":" + std::to_string(output) +
         ",\"reasoning_output_tokens\":" + std::to_string(reasoning) + "}";
}

// std::to_string writes six decimals, so 12.5 appears as 12.500000 and reads back as exactly 12.5.
// `extra` goes in front of "primary" and therefore has to end with its own comma.
std::string limits(double used, int64_t reset = kLater, std::string_view extra = "") {
  return R"({)" + std::string(extra) + R"("primary":{"used_percent":)" + std::to_string(used) +
         R"(,"window_minutes":300,"resets_at":)" + std::to_string(reset) + "}}";
}

// The last row gets its newline too, so the text ends on a line boundary and a test that wants an
// unfinished line has to cut it itself.
std::string lines(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& r : rows) out += r + "\n";
  return out;
}

// Uses EXPECT because ASSERT needs a function returning void. A broken fixture is reported and the
// test goes on with the file it got. Tests that want malformed lines call CodexTranscript::parse
// themselves.
ParsedFile parseRows(const std::vector<std::string>& rows, std::string_view fallbackID = "file") {
  ParsedFile file = CodexTranscript::parse(lines(rows), fallbackID);
  EXPECT_EQ(file.malformed, 0) << "a fixture row is not JSON";
  return file;
}

// Returns a pointer into file.drafts, so `file` has to outlive it and its drafts must not be
// changed meanwhile. An unknown id gives null, which callers assert against before they
// dereference.
const Draft* draftWithID(const ParsedFile& file, std::string_view id) {
  for (const Draft& d : file.drafts) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

// Takes the drafts by value and sorts the copy, so two files can be compared without depending on
// the order in which the parser finished their drafts.
std::vector<Draft> sortedDrafts(std::vector<Draft> drafts) {
  std::sort(drafts.begin(), drafts.end(), [](const Draft& a, const Draft& b) { return a.id < b.id; });
  return drafts;
}

// A parsed JSON object for the unit-level readers; valid until the next call.
simdjson::dom::object objectOf(const std::string& json) {
  // A simdjson object points into its parser's memory. The parser is static so that the returned
  // object outlives this call, and the next parse reuses that memory, which is why two results
  // must not be held at once.
  static simdjson::dom::parser parser;
  simdjson::dom::object object;
  // get() returns an error code whose success value is zero, hence EXPECT_FALSE. The DOM parser
  // keeps its own copy of the strings, so callers may pass a temporary.
  EXPECT_FALSE(parser.parse(json).get_object().get(object)) << json;
  return object;
}

// --- Prompt text -------------------------------------------------------------

TEST(CodexPromptText, FindsTheRequestBehindEitherHeading) {
  // No value means the message is not a prompt at all, while an empty string is a prompt whose
  // text is unknown or blank. The difference matters later: the first makes no draft, the second
  // still does.
  struct Case {
    std::string message;
    std::optional<std::string> prompt;
  };
  // A message that starts with the files heading keeps what follows the request heading, or
  // nothing if there is none. One that starts with the IDE context falls back to its whole text
  // instead. A preamble in the middle of a message has no effect, as the last case shows.
  const Case cases[] = {
      {"  \n Fix the build \n\n", "Fix the build"},
      {"", ""},
      {"<send_user_message_question_reply>yes", std::nullopt},
      {"\n <send_user_message_question_reply>yes", std::nullopt},
      {"# Files mentioned by the user:\n- a.swift\n## My request:\n  Rename it \n", "Rename it"},
      {"# Files mentioned by the user:\n- a.swift\n## My request for Codex:\nRename it", "Rename it"},
      // The earlier heading wins, whichever it is.
      {"# Files mentioned by the user:\n## My request for Codex: first\n## My request: second", "first\n## My request: second"},
      {"# Files mentioned by the user:\n## My request: first\n## My request for Codex: second", "first\n## My request for Codex: second"},
      // A heading must start a line.
      {"# Files mentioned by the user: ## My request: not a heading", ""},
      {"# Files mentioned by the user:\n- a.swift", ""},
      {"# Context from my IDE setup:\n## Open tabs:\n- a.swift\n## My request for Codex:\n Explain this", "Explain this"},
      {"# Context from my IDE setup:\n## Open tabs:\n- a.swift", "# Context from my IDE setup:\n## Open tabs:\n- a.swift"},
      // The IDE context knows only the longer heading.
      {"# Context from my IDE setup:\n## My request: keep all", "# Context from my IDE setup:\n## My request: keep all"},
      {"Please read # Files mentioned by the user:\n## My request: x", "Please read # Files mentioned by the user:\n## My request: x"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> got = CodexTranscript::promptText(c.message);
    // Stops the test on a mismatch, because the comparison below dereferences c.prompt after
    // testing `got` alone.
    ASSERT_EQ(got.has_value(), c.prompt.has_value()) << c.message;
    if (got) {
      EXPECT_EQ(*got, *c.prompt) << c.message;
    }
  }
}

// --- Counters and readings ---------------------------------------------------

TEST(CodexCounter, ReadsConsistentUsageOnly) {
  // The expected Tokens hold fresh input, cached input, cache writes, output and reasoning, in
  // that order. The log's input count includes both cache parts, so 100 with 30 cached and 10
  // written leaves 60 fresh.
  struct Case {
    std::string json;
    std::optional<Counter> counter;
  };
  // A given total_tokens is taken as it stands, even 999 for 120 tokens; without it the total is
  // input plus output, 100 + 20 = 120. Counts must be whole and not negative: 3.0 and 1e12 pass,
  // 1.5 and 1e13 do not. Parts may not exceed their whole, so 90 cached plus 11 written out of 100
  // is refused, as is 11 reasoning out of 10 output.
  const Case cases[] = {
      {R"({"input_tokens":100,"cached_input_tokens":30,"cache_write_input_tokens":10,"output_tokens":20,"reasoning_output_tokens":5,"total_tokens":999})",
       Counter{Tokens{60, 30, 10, 20, 5}, 999}},
      {R"({"input_tokens":100,"output_tokens":20})", Counter{Tokens{100, 0, 0, 20, 0}, 120}},
      {R"({"input_tokens":3.0,"output_tokens":1e12})", Counter{Tokens{3, 0, 0, 1000000000000, 0}, 1000000000003}},
      // Optional parts that are not counts read as missing.
      {R"({"input_tokens":100,"cached_input_tokens":-5,"output_tokens":20,"reasoning_output_tokens":2.5})",
       Counter{Tokens{100, 0, 0, 20, 0}, 120}},
      {R"({"input_tokens":100})", std::nullopt},
      {R"({"output_tokens":100})", std::nullopt},
      {R"({"input_tokens":-1,"output_tokens":1})", std::nullopt},
      {R"({"input_tokens":1.5,"output_tokens":1})", std::nullopt},
      {R"({"input_tokens":1e13,"output_tokens":1})", std::nullopt},
      {R"({"input_tokens":"100","output_tokens":1})", std::nullopt},
      {R"({"input_tokens":true,"output_tokens":1})", std::nullopt},
      {R"({"input_tokens":18446744073709551615,"output_tokens":1})", std::nullopt},
      // The first of two equal keys counts, however the object is read.
      {R"({"input_tokens":5,"output_tokens":1,"input_tokens":7,"output_tokens":"x"})", Counter{Tokens{5, 0, 0, 1, 0}, 6}},
      {R"({"input_tokens":100,"cached_input_tokens":90,"cache_write_input_tokens":11,"output_tokens":1})", std::nullopt},
      {R"({"input_tokens":100,"output_tokens":10,"reasoning_output_tokens":11})", std::nullopt},
  };
  for (const Case& c : cases) {
    // Comparing the optionals as a whole covers both outcomes: a wrong value fails, and so does a
    // reading where none was expected.
    EXPECT_EQ(Counter::read(objectOf(c.json)), c.counter) << c.json;
  }
  // A row that lacks the usage object is passed on as nullopt, so callers need no check of their
  // own.
  EXPECT_EQ(Counter::read(std::nullopt), std::nullopt);
}

// Fields are subtracted one by one, and a single negative difference refuses the whole delta. From
// {40, 50, 0, 10, 5} to {100, 50, 0, 30, 10} gives {60, 0, 0, 20, 5}. The difference must also be
// a consistent usage in itself, with no more reasoning than output. Without an earlier counter the
// whole count is the delta.
TEST(CodexCounter, DeltaRefusesCountersThatWentBack) {
  const Counter now{Tokens{100, 50, 0, 30, 10}, 0};
  EXPECT_EQ(now.delta(std::nullopt), now.tokens);
  EXPECT_EQ(now.delta(Tokens{40, 50, 0, 10, 5}), (Tokens{60, 0, 0, 20, 5}));
  EXPECT_EQ(now.delta(Tokens{101, 0, 0, 0, 0}), std::nullopt);  // input went back
  EXPECT_EQ(now.delta(Tokens{0, 0, 0, 0, 11}), std::nullopt);   // reasoning went back
  EXPECT_EQ(now.delta(Tokens{0, 0, 0, 25, 0}), std::nullopt);   // 5 more output, 10 more reasoning
}

TEST(CodexUsageSource, ChoosesBetweenTheTotalsDeltaAndTheLastCall) {
  using From = UsageSource::From;
  const std::optional<Tokens> none;
  // Just two amounts that differ. Where `a` is both delta and last call the two agree; `a` beside
  // `b` is a disagreement.
  const Tokens a{100}, b{60};
  // `hasTotal` says the row carries a running total, `earlier` that a total came before it.
  // `carry` says a reset row without a last call is still waiting for one, as the fourth field of
  // the source returned for that row announced.
  struct Case {
    const char* name;
    bool hasTotal;
    bool earlier;
    std::optional<Tokens> delta;
    std::optional<Tokens> last;
    bool carry;
    UsageSource source;  // from, estimated, incomplete, carry
  };
  // A usable delta is preferred and is exact only if the last call equals it. Two cases turn to
  // the last call despite a delta: a first total that disagrees, since it may include usage from
  // before the log, and a carried reset. A missing delta after an earlier total means the counter
  // went back; the wait for a last call then spans a single row, because the next row ends it with
  // or without one.
  const Case cases[] = {
      {"first total agreeing with its last call", true, false, a, a, false, {From::delta, false, false, false}},
      {"first total disagreeing with its last call", true, false, a, b, false, {From::last, true, true, false}},
      {"first total without last call", true, false, a, none, false, {From::delta, true, false, false}},
      {"delta confirmed by the last call", true, true, a, a, false, {From::delta, false, false, false}},
      {"delta disagreeing with the last call", true, true, a, b, false, {From::delta, true, false, false}},
      {"reset with last call", true, true, none, b, false, {From::last, true, false, false}},
      {"reset without last call waits for one", true, true, none, none, false, {From::none, true, true, true}},
      {"carried reset bridged by a last call", true, true, a, b, true, {From::last, true, false, false}},
      {"carried reset without last call ends", true, true, a, none, true, {From::none, true, false, false}},
      {"only a last call after a total", false, true, none, b, false, {From::last, true, false, false}},
      {"only a last call, no total ever", false, false, none, b, false, {From::last, true, true, false}},
      {"neither count", false, true, none, none, false, {From::none, true, false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodexTranscript::usageSource(c.hasTotal, c.earlier, c.delta, c.last, c.carry), c.source) << c.name;
  }
}

TEST(CodexLimitReading, NeedsAWindowThatResetsLaterAndAFiniteShare) {
  const Instant at = kStart;
  const std::string later = std::to_string(kLater);
  // A reset exactly at the time of the reading, used below to show that the window has to end
  // strictly later. The cast makes the number print without decimals.
  const std::string now = std::to_string(static_cast<int64_t>(unixFromInstant(at)));
  struct Case {
    std::string json;
    std::optional<double> used;  // none: no reading
  };
  // The share has no upper limit, so 1e300 passes and 0 does too, but -0.5, a boolean, null and
  // the string "NaN" do not. The window must be a positive whole number of minutes. A relative
  // resets_in_seconds does not stand in for resets_at, and a secondary window alone gives no
  // reading.
  const Case cases[] = {
      {R"({"primary":{"used_percent":12.5,"window_minutes":300,"resets_at":)" + later + "}}", 12.5},
      {R"({"primary":{"used_percent":15,"window_minutes":1,"resets_at":)" + later + "}}", 15.0},
      {R"({"primary":{"used_percent":0,"window_minutes":300,"resets_at":)" + later + "}}", 0.0},
      {R"({"primary":{"used_percent":1e300,"window_minutes":300,"resets_at":)" + later + "}}", 1e300},
      {R"({"primary":{"used_percent":-0.5,"window_minutes":300,"resets_at":)" + later + "}}", std::nullopt},
      {R"({"primary":{"used_percent":true,"window_minutes":300,"resets_at":)" + later + "}}", std::nullopt},
      {R"({"primary":{"used_percent":"NaN","window_minutes":300,"resets_at":)" + later + "}}", std::nullopt},
      {R"({"primary":{"used_percent":null,"window_minutes":300,"resets_at":)" + later + "}}", std::nullopt},
      {R"({"primary":{"window_minutes":300,"resets_at":)" + later + "}}", std::nullopt},
      {R"({"primary":{"used_percent":5,"window_minutes":0,"resets_at":)" + later + "}}", std::nullopt},
      {R"({"primary":{"used_percent":5,"window_minutes":300.5,"resets_at":)" + later + "}}", std::nullopt},
      {R"({"primary":{"used_percent":5,"window_minutes":300,"resets_at":)" + now + "}}", std::nullopt},
      {R"({"primary":{"used_percent":5,"window_minutes":300,"resets_in_seconds":600}})", std::nullopt},
      {R"({"secondary":{"used_percent":5,"window_minutes":300,"resets_at":)" + later + "}}", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<LimitReading> reading = LimitReading::read(objectOf(c.json), at);
    // Ends the test on a mismatch, so that past the `continue` both optionals are known to hold a
    // value.
    ASSERT_EQ(reading.has_value(), c.used.has_value()) << c.json;
    if (!reading) continue;
    EXPECT_EQ(reading->used, *c.used) << c.json;
    // None of the cases in the table has a limit_id, and the reading then takes "primary" as its
    // id. The named limit after the loop shows the other path.
    EXPECT_EQ(reading->id, "primary");
    EXPECT_EQ(reading->date, at);
  }
  std::optional<LimitReading> named =
      LimitReading::read(objectOf(R"({"limit_id":"codex","primary":{"used_percent":5,"window_minutes":300,"resets_at":)" + later + "}}"), at);
  ASSERT_TRUE(named);
  // The whole reading is compared, in the order id, reset time, window in minutes, share used, and
  // time of reading.
  EXPECT_EQ(*named, (LimitReading{"codex", kLater, 300, 5.0, at}));
}

// The first key stands for the turn itself, the second for its root. A root equal to the turn
// gives no second key, as otherwise a top-level turn would count as its own child.
TEST(CodexLink, NamesTheRootOnlyWhenItDiffers) {
  const auto own = CodexTranscript::linkKeys("t1", "t1");
  EXPECT_EQ(own.first, "codex:t1");
  EXPECT_EQ(own.second, std::nullopt);
  const auto child = CodexTranscript::linkKeys("t2", "root");
  EXPECT_EQ(child.first, "codex:t2");
  EXPECT_EQ(child.second, "codex:root");
  EXPECT_EQ(CodexTranscript::linkKeys("t3", std::nullopt).second, std::nullopt);
}

// --- Usage accounting ---------------------------------------------------------

struct Amount {
  // Output is fixed at zero by usageOf, so this one number is the whole usage and the tables below
  // can be read as plain sums.
  int64_t input;
  int64_t total = -1;  // "total_tokens" when set
};

// The zero output_tokens has to be written out, because Counter::read refuses usage that lacks it.
// total_tokens is written even for 0, and -1 leaves it out.
std::string usageOf(const Amount& a) {
  std::string json = "{\"input_tokens\":" + std::to_string(a.input) + ",\"output_tokens\":0";
  if (a.total >= 0) json += ",\"total_tokens\":" + std::to_string(a.total);
  return json + "}";
}

// One token_count row. Either half may be missing, and with both missing the row carries an empty
// info object.
struct Step {
  std::optional<Amount> total;
  std::optional<Amount> last;
};

// The part of a sample that the accounting decides. The defaulted equality lets whole vectors be
// compared, which checks the number and order of the samples as well.
struct Emitted {
  int64_t input;
  bool estimated;
  bool operator==(const Emitted&) const = default;
};

// GoogleTest finds this operator for its failure messages and would print raw bytes without it.
std::ostream& operator<<(std::ostream& os, const Emitted& e) {
  return os << "{" << e.input << (e.estimated ? ", estimated}" : "}");
}

// Builds a complete turn t1 in session S around the given counter rows. All of those rows carry
// the same second, so it is their order in the log and not their time that decides which total is
// the earlier one.
std::vector<std::string> turnWithCounters(const std::vector<Step>& steps) {
  std::vector<std::string> rows = {
      row("session_meta", R"({"id":"S"})"),
      event(R"("type":"task_started","turn_id":"t1")", 1),
      row("turn_context", R"({"turn_id":"t1","model":"gpt-5"})", 1),
      event(R"("type":"user_message","message":"go","turn_id":"t1")", 2),
  };
  for (const Step& s : steps) {
    std::string info = "{";
    if (s.total) info += "\"total_token_usage\":" + usageOf(*s.total);
    // The comma belongs between the two halves and is wrong beside a single one, which would make
    // the row malformed and fail parseRows.
    if (s.total && s.last) info += ",";
    if (s.last) info += "\"last_token_usage\":" + usageOf(*s.last);
    rows.push_back(event(R"("type":"token_count","turn_id":"t1","info":)" + info + "}", 3));
  }
  // Without its end event the turn would be incomplete in all cases, and the `incomplete` column
  // would show nothing about the counters.
  rows.push_back(event(R"("type":"task_complete","turn_id":"t1")", 4));
  return rows;
}

TEST(CodexTranscript, AccountsRunningTotalsAgainstTheLastCall) {
  // Claims 50 tokens in total, yet its input and output are zero. It is used to show that such a
  // row neither counts as a reset nor becomes the base of the next delta.
  const Amount tokenless{0, 50};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Emitted> samples;
    bool incomplete;
  };
  // In "waits for one" the total falls from 100 to 40 with no last call, so nothing is emitted.
  // The next row has a last call of 30, which is used but stays estimated although 70 - 40 is 30
  // too. In "ends the wait" the row at 70 has no last call either; it emits nothing yet becomes
  // the base, so 90 - 70 = 20 matches the last call and is exact. After the tokenless row the base
  // is still 100, giving 160 - 100 = 60.
  const Case cases[] = {
      {"same total twice adds nothing", {{{{100}}, {{100}}}, {{{100}}, {{100}}}}, {{100, false}}, false},
      {"delta confirmed by last call", {{{{100}}, {{100}}}, {{{160}}, {{60}}}}, {{100, false}, {60, false}}, false},
      {"delta disagreeing with last call", {{{{100}}, {{100}}}, {{{160}}, {{50}}}}, {{100, false}, {60, true}}, false},
      {"totals without last calls", {{{{100}}, {}}, {{{160}}, {}}}, {{100, true}, {60, true}}, false},
      {"reset with last call", {{{{100}}, {{100}}}, {{{40}}, {{40}}}}, {{100, false}, {40, true}}, false},
      {"reset without last call waits for one",
       {{{{100}}, {{100}}}, {{{40}}, {}}, {{{70}}, {{30}}}}, {{100, false}, {30, true}}, true},
      {"a row without last call ends the wait",
       {{{{100}}, {{100}}}, {{{40}}, {}}, {{{70}}, {}}, {{{90}}, {{20}}}}, {{100, false}, {20, false}}, true},
      {"first total disagreeing with its last call", {{{{100}}, {{40}}}}, {{40, true}}, true},
      {"last call without any total", {{{}, {{30}}}}, {{30, true}}, true},
      {"last call without total after a total", {{{{100}}, {{100}}}, {{}, {{30}}}}, {{100, false}, {30, true}}, false},
      {"a repeated last call is one call", {{{{100}}, {{100}}}, {{}, {{30}}}, {{}, {{30}}}}, {{100, false}, {30, true}}, false},
      {"a tokenless total is no base", {{{{100}}, {{100}}}, {{tokenless}, {}}, {{{160}}, {{60}}}}, {{100, false}, {60, false}}, false},
      {"a zero last call is no last call", {{{{100}}, {{0}}}}, {{100, true}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedFile file = parseRows(turnWithCounters(c.steps));
    const Draft* draft = draftWithID(file, "codex:S:t1");
    // Stops before the loop below dereferences the pointer. SCOPED_TRACE has already put the name
    // of the case into the message.
    ASSERT_TRUE(draft);
    std::vector<Emitted> got;
    for (const Sample& s : draft->samples) {
      got.push_back({s.tokens.input, s.estimated});
      EXPECT_EQ(s.model, "gpt-5");
      // Samples made from counters are named after the session and carry the word counter. What
      // follows is left open, so the scheme for telling them apart may change.
      EXPECT_TRUE(s.id.starts_with("codex:S:counter-"));
    }
    EXPECT_EQ(got, c.samples);
    EXPECT_EQ(draft->incomplete, c.incomplete);
  }
}

// Session S with one turn, t1: its prompt, `records`, a running total of
// 100 input tokens and its end.
std::vector<std::string> turnWithRecords(const std::vector<std::string>& records) {
  // The session's model "meta" differs from the context row's "gpt-5" on purpose: tests that look
  // for gpt-5 on a sample thereby show that the turn's context takes precedence.
  std::vector<std::string> rows = {
      row("session_meta", R"({"id":"S","model":"meta"})"),
      event(R"("type":"task_started","turn_id":"t1")", 1),
      row("turn_context", R"({"turn_id":"t1","model":"gpt-5"})", 1),
      event(R"("type":"user_message","message":"go","turn_id":"t1")", 2),
  };
  rows.insert(rows.end(), records.begin(), records.end());
  // This single exact sample of 100 is what the sum of the records is weighed against. Total and
  // last call agree, so the counters by themselves would leave the draft complete.
  rows.push_back(event(R"("type":"token_count","turn_id":"t1","info":{"total_token_usage":)" + usage(100) +
                       R"(,"last_token_usage":)" + usage(100) + "}",
                       4));
  rows.push_back(event(R"("type":"task_complete","turn_id":"t1")", 5));
  return rows;
}

TEST(CodexTranscript, RecordsReplaceCounterSamplesWhenTheyCoverThem) {
  // The thread is S, the same as the session, so the record is not taken for another thread's. Its
  // second, 3, comes before the counter's 4, which the check on observedAt relies on.
  auto record = [](std::string_view response, int64_t input) {
    return row("token_usage_record", R"({"turn_id":"t1","thread_id":"S","response_id":")" + std::string(response) +
                                         R"(","usage":)" + usage(input) + "}",
               3);
  };
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::vector<std::string> sampleIDs;
    bool incomplete;
  };
  // Records win if they sum to at least the counters' 100, and any difference marks the draft
  // incomplete. 60 + 40 is equal; 40 + 70 = 110 wins but disagrees; 40 alone loses. In the
  // repeated case the later 40 replaces the 70 for response "a", so the sum is 40 + 60 = 100 and
  // not 170.
  const Case cases[] = {
      {"equal sums keep the records, sorted", {record("b", 60), record("a", 40)},
       {"codex:response:a", "codex:response:b"}, false},
      {"a repeated response replaces its record", {record("a", 70), record("b", 60), record("a", 40)},
       {"codex:response:a", "codex:response:b"}, false},
      {"larger records win but disagree", {record("a", 40), record("b", 70)},
       {"codex:response:a", "codex:response:b"}, true},
      {"smaller records lose to the counters", {record("a", 40)}, {"codex:S:counter-"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedFile file = parseRows(turnWithRecords(c.records));
    const Draft* draft = draftWithID(file, "codex:S:t1");
    ASSERT_TRUE(draft);
    // Fails early if the counts differ, because the loop below indexes the samples by the length
    // of the expected list.
    ASSERT_EQ(draft->samples.size(), c.sampleIDs.size());
    for (size_t i = 0; i < c.sampleIDs.size(); ++i) {
      // A prefix is enough for both kinds: record ids are spelled out in full in the table, while
      // counter ids have an ending that the tests do not fix.
      EXPECT_TRUE(draft->samples[i].id.starts_with(c.sampleIDs[i])) << draft->samples[i].id;
      EXPECT_EQ(draft->samples[i].model, "gpt-5");
    }
    EXPECT_EQ(draft->incomplete, c.incomplete);
    // Where records win, response "a" has 40 input tokens in the table's final state and sorts
    // first. Its time is that of the record, second 3, and not that of the counter at second 4.
    if (c.sampleIDs[0] == "codex:response:a") {
      EXPECT_FALSE(draft->samples[0].estimated);
      EXPECT_EQ(draft->samples[0].tokens.input, 40);
      EXPECT_EQ(draft->samples[0].observedAt, kStart + 3);
    }
  }
}

// A turn lets go of the calls it will not use once the next turn starts; a
// call that still arrives for it after that makes the parser read the log
// again keeping everything, so the drafts are those of a single reading.
TEST(CodexTranscript, ACallForASettledTurnIsCountedAfterAWholeSecondReading) {
  // Takes the turn as an argument, unlike the one above, because a late record names t1 while t2
  // is already running.
  auto record = [](std::string_view turn, std::string_view response, int64_t input) {
    return row("token_usage_record", R"({"turn_id":")" + std::string(turn) + R"(","thread_id":"S","response_id":")" +
                                         std::string(response) + R"(","usage":)" + usage(input) + "}",
               3);
  };
  // `restarts` is how often the source had to begin again. It is checked beside the samples, since
  // a parser that read the log twice without need would still give the right drafts.
  struct Case {
    const char* name;
    std::vector<std::string> t1Records;
    std::vector<std::string> late;  // rows after t2 started
    std::vector<std::string> sampleIDs;
    bool incomplete;
    int restarts;
  };
  // Names t1 but stands after t2's total of 110. Whatever part of it is counted comes on top of
  // t1's 100 and so lifts its counters above the records' 40 + 60.
  const std::string lateCounter = event(R"("type":"token_count","turn_id":"t1","info":{"total_token_usage":)" +
                                            usage(130) + R"(,"last_token_usage":)" + usage(30) + "}",
                                        8);
  // Before the late row, records of 40 + 60 settle t1 in favour of records, and a lone 40 in
  // favour of counters. A late 30 gives records of 130 against 100: they still win but disagree. A
  // late 60 brings the lone 40 up to 100, so the records win after all and the turn is complete.
  const Case cases[] = {
      {"no late call: read once", {record("t1", "a", 40), record("t1", "b", 60)}, {},
       {"codex:response:a", "codex:response:b"}, false, 0},
      {"a late record the kept records take in", {record("t1", "a", 40), record("t1", "b", 60)},
       {record("t1", "c", 30)}, {"codex:response:a", "codex:response:b", "codex:response:c"}, true, 1},
      {"a late record makes the let-go records win", {record("t1", "a", 40)}, {record("t1", "b", 60)},
       {"codex:response:a", "codex:response:b"}, false, 1},
      {"a late counter makes the let-go counters win", {record("t1", "a", 40), record("t1", "b", 60)},
       {lateCounter}, {"codex:S:counter-", "codex:S:counter-"}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> rows = turnWithRecords(c.t1Records);
    rows.push_back(event(R"("type":"task_started","turn_id":"t2")", 6));
    rows.push_back(event(R"("type":"user_message","message":"next","turn_id":"t2")", 6));
    // t2's record and its counter both say 10, so t2 ends with this one sample in all cases,
    // whatever happens to t1.
    rows.push_back(record("t2", "z", 10));
    rows.push_back(event(R"("type":"token_count","turn_id":"t2","info":{"total_token_usage":)" + usage(110) +
                         R"(,"last_token_usage":)" + usage(10) + "}",
                         7));
    // The late rows come while t2 is the current turn, so they have to be assigned by the turn_id
    // they carry and not by their place in the log.
    rows.insert(rows.end(), c.late.begin(), c.late.end());
    rows.push_back(event(R"("type":"task_complete","turn_id":"t2")", 9));

    const std::string log = lines(rows);
    TrickleSource source(log, 7);
    LineReader reader(source);
    // Parses through a reader instead of from text, so that source.restarts can tell a single
    // reading from a repeated one.
    ParsedFile file = CodexTranscript::parse(reader, "file");
    EXPECT_EQ(source.restarts, c.restarts);
    EXPECT_EQ(file.malformed, 0);
    const Draft* t1 = draftWithID(file, "codex:S:t1");
    ASSERT_TRUE(t1);
    ASSERT_EQ(t1->samples.size(), c.sampleIDs.size());
    for (size_t i = 0; i < c.sampleIDs.size(); ++i) {
      EXPECT_TRUE(t1->samples[i].id.starts_with(c.sampleIDs[i])) << t1->samples[i].id;
    }
    EXPECT_EQ(t1->incomplete, c.incomplete);
    const Draft* t2 = draftWithID(file, "codex:S:t2");
    ASSERT_TRUE(t2);
    // A second reading must start from nothing; if anything from the first were kept, t2 could end
    // up with more than its one sample.
    ASSERT_EQ(t2->samples.size(), 1u);
    EXPECT_EQ(t2->samples[0].id, "codex:response:z");
  }
}

TEST(CodexTranscript, UsageRecordsOfAnotherThreadAreIgnored) {
  // Three records in one turn: one of a foreign thread, one of thread S and one that names no
  // thread. There is no prompt, so the draft exists on the strength of its usage alone.
  auto rowsFor = [](std::string_view session) {
    return std::vector<std::string>{
        row("session_meta", session),
        event(R"("type":"task_started","turn_id":"t1")", 1),
        row("token_usage_record", R"({"turn_id":"t1","thread_id":"other","response_id":"r","usage":)" + usage(10) + "}", 2),
        row("token_usage_record", R"({"turn_id":"t1","thread_id":"S","response_id":"r2","usage":)" + usage(20) + "}", 2),
        row("token_usage_record", R"({"turn_id":"t1","response_id":"r3","usage":)" + usage(30) + "}", 2),
    };
  };
  // Only a session that names itself by "id" can tell other threads apart.
  ParsedFile checked = parseRows(rowsFor(R"({"id":"S"})"));
  ASSERT_EQ(checked.drafts.size(), 1u);
  // The foreign record is dropped. The one without a thread_id stays, because a missing thread is
  // not evidence of a different one.
  EXPECT_EQ(checked.drafts[0].samples.size(), 2u);
  ParsedFile unchecked = parseRows(rowsFor(R"({"session_id":"S"})"));
  ASSERT_EQ(unchecked.drafts.size(), 1u);
  // With just a session_id there is nothing to compare thread ids with, so all three records
  // count.
  EXPECT_EQ(unchecked.drafts[0].samples.size(), 3u);
}

// --- Sessions and turns ---------------------------------------------------------

TEST(CodexTranscript, SessionIDComesFromTheFirstSessionRow) {
  struct Case {
    std::vector<std::string> head;
    std::string draftID;
  };
  // "id" is preferred to "session_id", and an id that is not a string falls back to the name
  // passed to parse. The first session row settles the matter even if its payload is unusable: the
  // later row naming A is ignored.
  const Case cases[] = {
      {{row("session_meta", R"({"id":"A","session_id":"B"})")}, "codex:A:t1"},
      {{row("session_meta", R"({"session_id":"B"})")}, "codex:B:t1"},
      {{row("session_meta", R"({"id":7})")}, "codex:rollout-1:t1"},
      {{row("session_meta", R"("not an object")"), row("session_meta", R"({"id":"A"})")}, "codex:rollout-1:t1"},
      {{}, "codex:rollout-1:t1"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> rows = c.head;
    rows.push_back(event(R"("type":"task_started","turn_id":"t1")", 1));
    rows.push_back(event(R"("type":"user_message","message":"hi","turn_id":"t1")", 1));
    ParsedFile file = parseRows(rows, "rollout-1");
    ASSERT_EQ(file.drafts.size(), 1u);
    EXPECT_EQ(file.drafts[0].id, c.draftID);
    // Cuts the session out of the draft id: six characters for "codex:" in front and three for
    // ":t1" at the end, hence 9. From "codex:A:t1", ten characters long, that leaves "A".
    EXPECT_EQ(file.drafts[0].sessionID, c.draftID.substr(6, c.draftID.size() - 9));
  }
}

// The session row names the folder and the repository state once, for
// every prompt of the session; older logs name no git, some no folder.
TEST(CodexTranscript, ProjectAndBranchComeFromTheSessionRow) {
  struct Case {
    std::string meta;
    std::string project, branch;
  };
  // The folder comes from cwd and the branch from git.branch, independently of each other. A value
  // of the wrong type reads as missing, so a numeric cwd and a string for git give two empty
  // strings and not a malformed line.
  const Case cases[] = {
      {R"({"id":"S","timestamp":"2025-01-31T12:00:00.000Z","cwd":"/home/dana/work/app","originator":"codex_cli_rs",)"
       R"("cli_version":"0.63.0","source":"cli","git":{"commit_hash":"4f2a9c1","branch":"feature/tray",)"
       R"("repository_url":"git@example.org:dana/app.git"}})",
       "/home/dana/work/app", "feature/tray"},
      {R"({"id":"S","cwd":"/home/dana/notes","originator":"codex_cli_rs","source":"cli"})", "/home/dana/notes", ""},
      {R"({"id":"S","cwd":"/w","git":{"commit_hash":"4f2a9c1"}})", "/w", ""},  // a detached head
      {R"({"id":"S","cwd":7,"git":"main"})", "", ""},
      {R"({"id":"S"})", "", ""},
  };
  for (const Case& c : cases) {
    const ParsedFile file = parseRows({
        row("session_meta", c.meta),
        event(R"("type":"task_started","turn_id":"t1")", 1),
        event(R"("type":"user_message","message":"one","turn_id":"t1")", 1),
        event(R"("type":"task_started","turn_id":"t2")", 2),
        event(R"("type":"user_message","message":"two","turn_id":"t2")", 2),
    });
    ASSERT_EQ(file.drafts.size(), 2u) << c.meta;
    // Both turns are checked although the session row came once, since the second draft has to
    // receive the same folder and branch as the first.
    for (const Draft& d : file.drafts) {
      EXPECT_EQ(d.workplace.folder(), c.project) << c.meta;
      EXPECT_EQ(d.workplace.branch(), c.branch) << c.meta;
    }
    if (!c.project.empty()) {
      EXPECT_TRUE(file.drafts[0].workplace.sharesWith(file.drafts[1].workplace));
    }
  }
}

// Rows before the session row wait for it; past the held limit the log is
// read a second time instead. Either way the session names every draft and
// later rows never see the held ones twice.
TEST(CodexTranscript, ASessionRowAfterOtherRowsNamesThemAll) {
  // The prompt, a counter and a line that is not JSON all come before the session row, so each
  // kind has to survive the wait. The second turn starts after it and shows that normal reading
  // resumes.
  const std::string log = lines({
      event(R"("type":"task_started","turn_id":"t1")", 1),
      event(R"("type":"user_message","message":"early","turn_id":"t1")", 1),
      event(R"("type":"token_count","turn_id":"t1","info":{"total_token_usage":)" + usage(10, 2) + "}", 2),
      "not json",
      row("session_meta", R"({"id":"S","model":"gpt-5"})", 3),
      event(R"("type":"task_complete","turn_id":"t1")", 4),
      event(R"("type":"task_started","turn_id":"t2")", 5),
      event(R"("type":"user_message","message":"late","turn_id":"t2")", 5),
  });
  const ParsedFile whole = CodexTranscript::parse(log, "file");
  ASSERT_EQ(whole.drafts.size(), 2u);
  // The bad line sits among the held rows and still counts exactly once.
  EXPECT_EQ(whole.malformed, 1);
  EXPECT_EQ(whole.drafts[0].id, "codex:S:t1");
  EXPECT_EQ(whole.drafts[0].samples.size(), 1u);
  // The counter row was written before the model was known; the sample has the session's model
  // because the row is handled after the session row.
  EXPECT_EQ(whole.drafts[0].samples[0].model, "gpt-5");
  // A limit of 0 bytes leaves no room for held rows and forces one restart, while the default
  // limit holds this short log and needs none. Both ways must give the same drafts as parsing the
  // whole text.
  for (const auto& [held, restarts] : {std::pair{size_t{0}, 1}, std::pair{CodexTranscript::kHeldBytes, 0}}) {
    TrickleSource source(log, 5);
    LineReader reader(source);
    const ParsedFile file = CodexTranscript::parse(reader, "file", held);
    EXPECT_EQ(source.restarts, restarts);
    EXPECT_EQ(file.malformed, whole.malformed);
    // Compares complete drafts, so samples counted twice by the second reading would show up here.
    EXPECT_EQ(file.drafts, whole.drafts);
  }
}

TEST(CodexTranscript, TurnsWithoutIDsAreKeyedByTheirStartRow) {
  // The oldest logs name no turns: the start event and the current turn carry them.
  ParsedFile file = parseRows({
      row("session_meta", R"({"id":"S","model":"gpt-5"})"),
      event(R"("type":"task_started")", 1),
      row("turn_context", R"({"model":"gpt-5-codex"})", 1),
      event(R"("type":"user_message","message":"first")", 2),
      event(R"("type":"token_count","info":{"total_token_usage":)" + usage(100, 10) +
            R"(,"last_token_usage":)" + usage(100, 10) + "}", 3),
      event(R"("type":"task_complete")", 4),
      event(R"("type":"task_started")", 5),
      event(R"("type":"user_message","message":"second")", 6),
      event(R"("type":"token_count","info":{"total_token_usage":)" + usage(150, 20) +
            R"(,"last_token_usage":)" + usage(50, 10) + "}", 7),
      event(R"("type":"task_complete")", 8),
  });
  ASSERT_EQ(file.drafts.size(), 2u);
  // The number in the key is the row's index in the log counted from 0, not its second: the second
  // start event is row 6 but is stamped 5.
  const Draft* first = draftWithID(file, "codex:S:start-1");
  const Draft* second = draftWithID(file, "codex:S:start-6");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->prompt, "first");
  EXPECT_EQ(first->linkKey, "codex:start-1");
  EXPECT_FALSE(first->approximate);
  EXPECT_FALSE(first->incomplete);
  // The context row names a model, which takes precedence over the session's gpt-5 for this turn.
  EXPECT_EQ(first->samples[0].model, "gpt-5-codex");
  EXPECT_EQ(second->prompt, "second");
  EXPECT_TRUE(second->approximate);  // never saw a context row
  EXPECT_FALSE(second->incomplete);
  ASSERT_EQ(second->samples.size(), 1u);
  // The running total goes on across turns: 150 - 100 is 50 input and 20 - 10 is 10 output. That
  // equals the last call, so the sample is not an estimate.
  EXPECT_EQ(second->samples[0].tokens, (Tokens{50, 0, 0, 10, 0}));
  EXPECT_FALSE(second->samples[0].estimated);
  EXPECT_EQ(second->samples[0].model, "gpt-5");  // the session's model
}

TEST(CodexTranscript, ProvisionalPromptTurnTakesItsRealID) {
  // The prompt comes before any row has named a turn, so its draft begins under a temporary key
  // and is renamed when the context row brings t1. The counter and the end event that follow
  // already use the real id.
  ParsedFile file = parseRows({
      row("session_meta", R"({"id":"S"})"),
      event(R"("type":"user_message","message":"hello","client_id":"c1")", 1),
      row("turn_context", R"({"turn_id":"t1","root_turn_id":"t1","model":"gpt-5"})", 2),
      event(R"("type":"token_count","turn_id":"t1","info":{"total_token_usage":)" + usage(10) + "}", 3),
      event(R"("type":"task_complete","turn_id":"t1")", 4),
  });
  ASSERT_EQ(file.drafts.size(), 1u);
  const Draft& d = file.drafts[0];
  EXPECT_EQ(d.id, "codex:S:t1");
  EXPECT_EQ(d.prompt, "hello");
  // The draft keeps the time of the prompt, second 1, and does not move to that of the context row
  // that named it.
  EXPECT_EQ(d.date, kStart + 1);
  EXPECT_EQ(d.linkKey, "codex:t1");
  // The context row gives a root_turn_id equal to its own turn, which means there is no parent.
  EXPECT_EQ(d.parentKey, std::nullopt);
  EXPECT_FALSE(d.approximate);
  // The one total has no last call beside it, which makes its sample an estimate but takes nothing
  // away from the draft's completeness.
  EXPECT_FALSE(d.incomplete);
  ASSERT_EQ(d.samples.size(), 1u);
}

TEST(CodexTranscript, SecondPromptInOneTurnStartsAnApproximateDraft) {
  ParsedFile file = parseRows({
      row("session_meta", R"({"id":"S"})"),
      event(R"("type":"task_started","turn_id":"t1")", 1),
      row("turn_context", R"({"turn_id":"t1","model":"gpt-5"})", 1),
      event(R"("type":"user_message","message":"first","client_id":"c1","turn_id":"t1")", 2),
      event(R"("type":"token_count","turn_id":"t1","info":{"total_token_usage":)" + usage(100) +
            R"(,"last_token_usage":)" + usage(100) + "}", 3),
      event(R"("type":"user_message","message":"second","client_id":"c2","turn_id":"t1")", 4),
      // The same prompt again as a completed item: one prompt, not a third.
      event(R"("type":"item_completed","turn_id":"t1","item":{"type":"UserMessage","id":"c2","content":[{"type":"text","text":"second"}]})", 4),
      event(R"("type":"token_count","turn_id":"t1","info":{"total_token_usage":)" + usage(160) +
            R"(,"last_token_usage":)" + usage(60) + "}", 5),
      event(R"("type":"task_complete","turn_id":"t1")", 6),
  });
  // Three rows carry a prompt, yet there are two drafts: the completed item has the id c2, the
  // client id of the second message, and is recognised by it.
  ASSERT_EQ(file.drafts.size(), 2u);
  const Draft* first = draftWithID(file, "codex:S:t1");
  // The turn's id already belongs to the first prompt, so the second is keyed by its client id.
  const Draft* second = draftWithID(file, "codex:S:prompt-c2");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->prompt, "first");
  // The first draft turns approximate after the fact, because a split of one turn's usage between
  // two prompts rests on row order alone.
  EXPECT_TRUE(first->approximate);
  EXPECT_FALSE(first->incomplete);  // closed by the second prompt
  ASSERT_EQ(first->samples.size(), 1u);
  EXPECT_EQ(first->samples[0].tokens.input, 100);
  EXPECT_EQ(second->prompt, "second");
  EXPECT_EQ(second->date, kStart + 4);
  EXPECT_TRUE(second->approximate);
  EXPECT_FALSE(second->incomplete);  // the end event reached it through the alias
  ASSERT_EQ(second->samples.size(), 1u);
  // The total after the second prompt is 160 and the one before it 100, so the second draft gets
  // 60 even though both counters name t1.
  EXPECT_EQ(second->samples[0].tokens.input, 60);
  // No context row follows the second prompt; its model is taken over from the turn it was split
  // from.
  EXPECT_EQ(second->samples[0].model, "gpt-5");
}

// Steering a running turn: the messages and counters name no turn, only the
// context rows do, and one comes before every model request of the turn.
TEST(CodexTranscript, EveryPromptOfATurnKeepsTheUsageAfterIt) {
  // Names t1 again after each new prompt. These rows must not lead the usage back to the first
  // draft, which is the one keyed by t1.
  auto context = [](int second) {
    return row("turn_context", R"({"turn_id":"t1","cwd":"/src","approval_policy":"on-request","model":"gpt-5-codex"})",
               second);
  };
  auto message = [](std::string_view text, int second) {
    return event(R"("type":"user_message","message":")" + std::string(text) + R"(","images":[],"kind":"plain")", second);
  };
  // Names no turn, so the parser has to give the usage to whichever prompt is current. The null
  // rate_limits has to be accepted as no reading.
  auto counter = [](int64_t total, int64_t last, int second) {
    return event(R"("type":"token_count","info":{"total_token_usage":)" + usage(total) + R"(,"last_token_usage":)" +
                     usage(last) + R"(},"rate_limits":null)",
                 second);
  };
  ParsedFile file = parseRows({
      row("session_meta", R"({"id":"S","model":"gpt-5-codex"})"),
      event(R"("type":"task_started","turn_id":"t1","model_context_window":272000)", 1),
      context(1),
      message("fix the flaky test", 2),
      counter(100, 100, 3),
      message("use the fake clock", 4),
      context(5),
      counter(160, 60, 6),
      message("and keep the retry", 7),
      context(8),
      counter(190, 30, 9),
      context(10),
      counter(200, 10, 11),
      event(R"("type":"task_complete","turn_id":"t1")", 12),
  });
  // Without client ids the later prompts are keyed by row index, 5 and 8. The totals 100, 160, 190
  // and 200 differ by 60, 30 and 10; the last two both follow the third prompt and stay with it as
  // separate samples.
  const std::pair<const char*, std::vector<int64_t>> expected[] = {
      {"codex:S:t1", {100}},
      {"codex:S:prompt-5", {60}},
      {"codex:S:prompt-8", {30, 10}},
  };
  ASSERT_EQ(file.drafts.size(), std::size(expected));
  for (const auto& [id, inputs] : expected) {
    const Draft* draft = draftWithID(file, id);
    ASSERT_NE(draft, nullptr) << id;
    std::vector<int64_t> got;
    for (const Sample& s : draft->samples) got.push_back(s.tokens.input);
    EXPECT_EQ(got, inputs) << id;
    EXPECT_TRUE(draft->approximate) << id;
    // The first two drafts are closed by the prompt that follows them and the last by the end
    // event, which names t1 and not the prompt's own key.
    EXPECT_FALSE(draft->incomplete) << id;
  }
}

// A reset time beyond 64 bits (seen in the wild) once made its line
// malformed, and with it every draft of the file incomplete.
TEST(CodexTranscript, ReadingWithAHugeResetTimeKeepsItsLine) {
  // The reset time is twenty nines, beyond the largest unsigned 64-bit integer of about 1.8e19.
  // parseRows already expects no malformed line, so that check is part of this test.
  ParsedFile file = parseRows({
      row("session_meta", R"({"id":"S","model":"gpt-5-codex"})"),
      event(R"("type":"task_started","turn_id":"t1")", 1),
      row("turn_context", R"({"turn_id":"t1","model":"gpt-5-codex"})", 1),
      event(R"("type":"user_message","message":"tidy the build","turn_id":"t1")", 2),
      event(R"("type":"token_count","turn_id":"t1","info":{"total_token_usage":)" + usage(100, 10) +
                R"(,"last_token_usage":)" + usage(100, 10) +
                R"(},"rate_limits":{"primary":{"used_percent":12.0,"window_minutes":300,"resets_at":99999999999999999999},"secondary":null})",
            3),
      event(R"("type":"task_complete","turn_id":"t1")", 4),
  });
  ASSERT_EQ(file.drafts.size(), 1u);
  const Draft& d = file.drafts[0];
  EXPECT_FALSE(d.incomplete);
  ASSERT_EQ(d.samples.size(), 1u);
  // The usage stands in the same row as the unusable reading and has to be counted all the same.
  EXPECT_EQ(d.samples[0].tokens.input, 100);
  EXPECT_EQ(d.quotaChange, std::nullopt);  // the reading itself is not usable
}

TEST(CodexTranscript, PromptsWithoutAnyIDStillBecomeDrafts) {
  // The three rows cover a missing message, a message whose preamble has no request, and a
  // question reply. The first two become drafts with an empty prompt; the reply is not a prompt
  // and leaves no trace.
  ParsedFile file = parseRows({
      row("session_meta", R"({"id":"S"})"),
      event(R"("type":"user_message")", 1),
      event(R"("type":"user_message","message":"# Files mentioned by the user:\n- a.c")", 2),
      event(R"("type":"user_message","message":"<send_user_message_question_reply>ok")", 3),
  });
  // No turn, no client id: a prompt keys itself by its row. The second one
  // arrives while the first is the current turn, so it is a second prompt
  // of that turn and closes it.
  ASSERT_EQ(file.drafts.size(), 2u);
  const Draft* empty = draftWithID(file, "codex:S:prompt-1");
  const Draft* files = draftWithID(file, "codex:S:prompt-2");
  ASSERT_TRUE(empty && files);
  EXPECT_EQ(empty->prompt, "");
  EXPECT_EQ(files->prompt, "");
  for (const Draft& d : file.drafts) {
    EXPECT_TRUE(d.approximate);
    EXPECT_TRUE(d.incomplete);  // never closed, no usage
    // A link key is built from a turn's id, and no row here names or starts a turn.
    EXPECT_EQ(d.linkKey, std::nullopt);
  }
}

TEST(CodexTranscript, CompletedItemsJoinTheirTextParts) {
  // Text parts are joined by a newline and the image between them is skipped. In the second item a
  // part that is not an object rules out the whole item, its valid text included, and an
  // AgentMessage is not a prompt.
  ParsedFile file = parseRows({
      row("session_meta", R"({"id":"S"})"),
      event(R"("type":"item_completed","item":{"type":"UserMessage","id":"i1","content":[{"type":"text","text":"one"},{"type":"image"},{"type":"text","text":"two"}]})", 1),
      event(R"("type":"item_completed","item":{"type":"UserMessage","id":"i2","content":[{"type":"text","text":"x"},"stray"]})", 2),
      event(R"("type":"item_completed","item":{"type":"AgentMessage","id":"i3","content":[{"type":"text","text":"y"}]})", 3),
  });
  ASSERT_EQ(file.drafts.size(), 1u);
  // With no turn in progress the item's own id becomes the key as it is. The "prompt-" form seen
  // in other tests is for a further prompt inside a turn.
  EXPECT_EQ(file.drafts[0].id, "codex:S:i1");
  EXPECT_EQ(file.drafts[0].prompt, "one\ntwo");
}

TEST(CodexTranscript, QuotaChangeNeedsAFreshBaselineAndTheSameWindow) {
  struct Case {
    const char* name;
    int startSecond;      // the baseline reading is at second 0
    std::string last;     // rate limits read during the turn
    bool closed;
    std::optional<double> points;
  };
  // The baseline is 12.5, so a last reading of 15 gives 2.5 points. The baseline may be 60 seconds
  // old but not 61. Both readings must belong to the same limit and reset time, usage must not
  // have gone down, and the turn must have ended.
  const Case cases[] = {
      {"reading 60 s before the start", 60, limits(15.0), true, 2.5},
      {"reading 61 s before the start", 61, limits(15.0), true, std::nullopt},
      {"another reset time", 10, limits(15.0, kLater + 1), true, std::nullopt},
      {"another limit", 10, limits(15.0, kLater, R"("limit_id":"other",)"), true, std::nullopt},
      {"less used than at the start", 10, limits(12.0), true, std::nullopt},
      {"turn still running", 10, limits(15.0), false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first row holds a reading and no usage and comes before any turn. It sets the baseline
    // without creating a draft, which the check for a single draft confirms.
    std::vector<std::string> rows = {
        row("session_meta", R"({"id":"S"})"),
        event(R"("type":"token_count","rate_limits":)" + limits(12.5), 0),
        event(R"("type":"task_started","turn_id":"t1")", c.startSecond),
        row("turn_context", R"({"turn_id":"t1"})", c.startSecond),
        event(R"("type":"user_message","message":"go","turn_id":"t1")", c.startSecond),
        event(R"("type":"token_count","turn_id":"t1","info":{"total_token_usage":)" + usage(10) +
                  R"(,"last_token_usage":)" + usage(10) + R"(},"rate_limits":)" + c.last,
              c.startSecond + 30),
    };
    if (c.closed) rows.push_back(event(R"("type":"task_complete","turn_id":"t1")", c.startSecond + 31));
    ParsedFile file = parseRows(rows);
    ASSERT_EQ(file.drafts.size(), 1u);
    const Draft& d = file.drafts[0];
    // A quota change that could not be worked out does not make the draft incomplete; here that
    // depends on the end event alone.
    EXPECT_EQ(d.incomplete, !c.closed);
    if (c.points) {
      ASSERT_TRUE(d.quotaChange);
      // The change carries the window's length, 300 minutes, beside the points, so that shares of
      // different windows are not mixed up.
      EXPECT_EQ(*d.quotaChange, (QuotaChange{300, *c.points}));
    } else {
      EXPECT_EQ(d.quotaChange, std::nullopt);
    }
  }
}

TEST(CodexTranscript, SubagentTurnsCarryUsageUnderTheirRoot) {
  // Two ways of marking a sub-agent's session: a "subagent" member inside source, which counts
  // even when it is null, or a thread_source of that name.
  const std::vector<std::string> sources = {
      R"("source":{"subagent":null})",
      R"("source":"cli","thread_source":"subagent")",
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    // The start ordinal is 3, so the rows with ordinals 1 and 2 are the parent's history and are
    // skipped. They use the parent's turn p1 and a total of 500, which would show up as a second
    // draft or as a wrong base.
    ParsedFile file = parseRows({
        row("session_meta", R"({"id":"child",)" + source + R"(,"subagent_history_start_ordinal":3})", 0, R"("ordinal":0)"),
        // The parent's history, repeated at the top of the sub-agent's log.
        event(R"("type":"task_started","turn_id":"p1")", 1, R"("ordinal":1)"),
        event(R"("type":"token_count","turn_id":"p1","info":{"total_token_usage":)" + usage(500) + "}", 1,
              R"("ordinal":2)"),
        event(R"("type":"task_started","turn_id":"t1","root_turn_id":"root")", 2, R"("ordinal":3)"),
        row("turn_context", R"({"turn_id":"t1","root_turn_id":"root","model":"gpt-5-mini"})", 2, R"("ordinal":4)"),
        event(R"("type":"user_message","message":"do the sub-task","turn_id":"t1")", 2, R"("ordinal":5)"),
        event(R"("type":"token_count","turn_id":"t1","info":{"total_token_usage":)" + usage(100) +
                  R"(,"last_token_usage":)" + usage(100) + "}",
              3, R"("ordinal":6)"),
        event(R"("type":"task_complete","turn_id":"t1")", 4, R"("ordinal":7)"),
    });
    ASSERT_EQ(file.drafts.size(), 1u);
    const Draft& d = file.drafts[0];
    EXPECT_EQ(d.id, "codex:child:t1");
    // The message in a sub-agent's log is a task handed down by its parent and not something the
    // user typed, so the draft has usage but no prompt.
    EXPECT_EQ(d.prompt, std::nullopt);
    EXPECT_EQ(d.linkKey, "codex:t1");
    // Taken from root_turn_id, this ties the usage to the turn that started the sub-agent.
    EXPECT_EQ(d.parentKey, "codex:root");
    EXPECT_FALSE(d.approximate);
    EXPECT_FALSE(d.incomplete);
    ASSERT_EQ(d.samples.size(), 1u);
    EXPECT_EQ(d.samples[0].tokens.input, 100);  // not 100 - 500: the history was skipped
    // With the parent's 500 as its base, the total of 100 would look like a reset and its sample
    // would be an estimate.
    EXPECT_FALSE(d.samples[0].estimated);
  }
}

TEST(CodexTranscript, MalformedLinesMakeEveryDraftIncompleteAndEmptyTurnsVanish) {
  // The turn "empty" starts and ends with neither prompt nor usage and must leave no draft, while
  // t1 is an ordinary complete turn.
  std::string log = lines({
      row("session_meta", R"({"id":"S"})"),
      event(R"("type":"task_started","turn_id":"empty")", 1),
      event(R"("type":"task_complete","turn_id":"empty")", 1),
      event(R"("type":"task_started","turn_id":"t1")", 2),
      row("turn_context", R"({"turn_id":"t1"})", 2),
      event(R"("type":"user_message","message":"go","turn_id":"t1")", 2),
      event(R"("type":"token_count","turn_id":"t1","info":{"total_token_usage":)" + usage(10) +
            R"(,"last_token_usage":)" + usage(10) + "}", 3),
      event(R"("type":"task_complete","turn_id":"t1")", 4),
  });
  ParsedFile clean = CodexTranscript::parse(log, "f");
  ASSERT_EQ(clean.drafts.size(), 1u);
  EXPECT_FALSE(clean.drafts[0].incomplete);

  // NaN is not valid JSON, so the line as a whole is lost. The text is parsed directly because
  // parseRows would report the malformed line as a broken fixture.
  ParsedFile broken = CodexTranscript::parse(log + R"({"timestamp":"2025-01-31T12:00:05Z","primary":{"used_percent":NaN}})" "\n", "f");
  EXPECT_EQ(broken.malformed, 1);
  ASSERT_EQ(broken.drafts.size(), 1u);
  // t1 had already ended when the bad line came. It is marked all the same, since an unreadable
  // line may have belonged to any turn.
  EXPECT_TRUE(broken.drafts[0].incomplete);
}

TEST(CodexTranscript, RowsWithoutUsableFieldsChangeNothing) {
  // The reference log: one turn of 100 tokens whose quota readings go from 10 to 11, so noise that
  // disturbed the usage, the turn or either reading would change the result.
  const std::vector<std::string> valid = {
      row("session_meta", R"({"id":"S"})"),
      event(R"("type":"token_count","rate_limits":)" + limits(10.0), 1),
      event(R"("type":"task_started","turn_id":"t1")", 2),
      row("turn_context", R"({"turn_id":"t1","model":"gpt-5"})", 2),
      event(R"("type":"user_message","message":"go","turn_id":"t1")", 2),
      event(R"("type":"token_count","turn_id":"t1","info":{"total_token_usage":)" + usage(100) +
            R"(,"last_token_usage":)" + usage(100) + R"(},"rate_limits":)" + limits(11.0), 3),
      event(R"("type":"task_complete","turn_id":"t1")", 4),
  };
  // Negative, fractional, too large, of the wrong type, inconsistent and null. All are valid JSON,
  // so they have to be turned down by value and not as malformed lines.
  const std::string badUsage[] = {
      R"({"input_tokens":-100,"output_tokens":1})",
      R"({"input_tokens":10.5,"output_tokens":1})",
      R"({"input_tokens":1e15,"output_tokens":1})",
      R"({"input_tokens":"100","output_tokens":1})",
      R"({"input_tokens":100,"output_tokens":1,"reasoning_output_tokens":2})",
      R"(null)",
  };
  // Rows that parse as JSON but lack something the parser needs, such as a timestamp, a string for
  // the type, a known turn or a response id. The end event for "nobody" must not close t1, and a
  // record of zero tokens must not become a sample.
  std::vector<std::string> noise = {
      row("event_msg", R"([1,2])", 5),
      row("event_msg", R"("token_count")", 5),
      R"({"timestamp":"2025-01-31T12:00:05Z","type":7,"payload":{"type":"task_started","turn_id":"x"}})",
      R"({"type":"event_msg","payload":{"type":"task_started","turn_id":"x"}})",
      event(R"("type":5,"turn_id":"t1")", 5),
      event(R"("type":"task_complete","turn_id":"nobody")", 5),
      event(R"("type":"user_message","message":"<send_user_message_question_reply>fine","turn_id":"t1")", 5),
      event(R"("type":"item_completed","turn_id":"t1","item":{"type":"UserMessage","content":"text"})", 5),
      row("token_usage_record", R"({"response_id":"r","usage":)" + usage(5) + "}", 5),
      row("token_usage_record", R"({"turn_id":"t1","usage":)" + usage(5) + "}", 5),
      row("token_usage_record", R"({"turn_id":"t1","response_id":"r","usage":)" + usage(0) + "}", 5),
      row("mystery", R"({"turn_id":"t1"})", 5),
  };
  // Each bad usage is tried on both paths, as counter and as record. The counter row has it as
  // total and as last call, so neither half can make up for the other.
  for (const std::string& u : badUsage) {
    noise.push_back(event(R"("type":"token_count","turn_id":"t1","info":{"total_token_usage":)" + u +
                          R"(,"last_token_usage":)" + u + "}", 5));
    noise.push_back(row("token_usage_record", R"({"turn_id":"t1","response_id":"bad","usage":)" + u + "}", 5));
  }
  const std::string badLimits[] = {
      R"({"primary":{"used_percent":"NaN","window_minutes":300,"resets_at":1738400000}})",
      R"({"primary":{"used_percent":null,"window_minutes":300,"resets_at":1738400000}})",
      R"({"primary":{"used_percent":-1,"window_minutes":300,"resets_at":1738400000}})",
      R"({"primary":{"used_percent":50,"window_minutes":-300,"resets_at":1738400000}})",
      R"({"primary":{"used_percent":50,"window_minutes":300,"resets_at":1e20}})",
      R"({"primary":{"used_percent":50,"window_minutes":300}})",
      R"({"primary":[]})",
      R"("full")",
  };
  // These follow the good reading of 11 percent within the turn. If one of them replaced it, the
  // quota change checked at the end would be lost or wrong.
  for (const std::string& l : badLimits) {
    noise.push_back(event(R"("type":"token_count","turn_id":"t1","rate_limits":)" + l, 3));
  }
  std::vector<std::string> noisy = valid;
  // Before the end event, so the turn is still the current one.
  noisy.insert(noisy.end() - 1, noise.begin(), noise.end());

  ParsedFile expected = parseRows(valid);
  ParsedFile got = parseRows(noisy);
  EXPECT_EQ(got.malformed, 0);
  ASSERT_EQ(got.drafts.size(), 1u);
  ASSERT_EQ(expected.drafts.size(), 1u);
  // One comparison of the whole draft covers prompt, samples, flags and quota change. The checks
  // below make sure that the quota change is really there, 11 - 10 = 1 point, and that the two
  // drafts are not equal merely by both lacking it.
  EXPECT_EQ(got.drafts[0], expected.drafts[0]);
  ASSERT_TRUE(got.drafts[0].quotaChange);
  EXPECT_DOUBLE_EQ(got.drafts[0].quotaChange->percentagePoints, 1.0);
}

// Logs are read while the assistant still writes them: every prefix parses,
// and what its complete lines say survives, only marked incomplete.
TEST(CodexTranscript, EveryPrefixKeepsItsCompleteLines) {
  // Mixes the kinds of state that a cut can hit: a quota baseline, a record that equals its
  // counter, and a second prompt within the same turn.
  const std::string log = lines({
      row("session_meta", R"({"id":"S","model":"gpt-5"})"),
      event(R"("type":"token_count","rate_limits":)" + limits(10.0), 1),
      event(R"("type":"task_started","turn_id":"t1")", 1),
      row("turn_context", R"({"turn_id":"t1","model":"gpt-5"})", 1),
      event(R"("type":"user_message","message":"first","client_id":"c1","turn_id":"t1")", 2),
      row("token_usage_record", R"({"turn_id":"t1","thread_id":"S","response_id":"r1","usage":)" + usage(70, 5) + "}", 3),
      event(R"("type":"token_count","turn_id":"t1","info":{"total_token_usage":)" + usage(70, 5) +
            R"(,"last_token_usage":)" + usage(70, 5) + R"(},"rate_limits":)" + limits(12.0), 3),
      event(R"("type":"user_message","message":"second","client_id":"c2","turn_id":"t1")", 4),
      event(R"("type":"token_count","turn_id":"t1","info":{"total_token_usage":)" + usage(100, 9) +
            R"(,"last_token_usage":)" + usage(30, 4) + "}", 5),
      event(R"("type":"task_complete","turn_id":"t1")", 6),
  });
  // Runs from the empty text to the complete log, so the ends of all lines are hit as well as
  // their insides.
  for (size_t cut = 0; cut <= log.size(); ++cut) {
    const std::string prefix = log.substr(0, cut);
    const size_t lastFeed = prefix.rfind('\n');
    const size_t complete = lastFeed == std::string::npos ? 0 : lastFeed + 1;
    // A line that lacks nothing but its newline is complete JSON and counts as whole. Any shorter
    // piece is not, because the rows are objects and end with their closing brace. At the full
    // length the log ends in a newline, so `complete` equals `cut` and the index is not read.
    const bool cutLine = complete < cut && log[cut] != '\n';
    ParsedFile got = CodexTranscript::parse(prefix, "f");
    // The expectation comes from the parser itself: a cut line must add no information, so the
    // result has to equal that of the complete lines before it.
    ParsedFile whole = CodexTranscript::parse(cutLine ? prefix.substr(0, complete) : prefix, "f");
    EXPECT_EQ(got.malformed, cutLine ? 1 : 0) << cut;
    std::vector<Draft> expected = sortedDrafts(whole.drafts);
    if (cutLine) {
      // The cut line counts as malformed, which marks all drafts of the file; apart from that they
      // must stay as they were.
      for (Draft& d : expected) d.incomplete = true;
    }
    // An ASSERT, so that a fault shows at the first cut that reveals it and is not repeated for
    // hundreds of later ones.
    ASSERT_EQ(sortedDrafts(got.drafts), expected) << "cut at " << cut;
  }
  // The prefixes are judged against other parses, so this states the final result outright: two
  // prompts, both closed, and usage that agrees, with 100 - 70 = 30 input and 9 - 5 = 4 output for
  // the second.
  ParsedFile full = CodexTranscript::parse(log, "f");
  EXPECT_EQ(full.drafts.size(), 2u);
  for (const Draft& d : full.drafts) EXPECT_FALSE(d.incomplete) << d.id;
}

}  // namespace
}  // namespace tq
