#include "core/logs/claude_transcript.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/logs/transcript.h"
#include "core/records/records_json.h"

namespace tq {

// Failures show whole drafts as their JSON form.
static void PrintTo(const Draft& draft, std::ostream* os) { *os << toJson(draft); }

namespace {

const Instant kStart = *parseIso8601("2025-01-31T12:00:00Z");

std::string stamp(int second) {
  char text[32];
  std::snprintf(text, sizeof text, "2025-01-31T12:%02d:%02dZ", second / 60, second % 60);
  return text;
}

// One row without a session: `fields` are JSON members without braces.
std::string bare(std::string_view fields, int second = 0) {
  return "{\"timestamp\":\"" + stamp(second) + "\"," + std::string(fields) + "}";
}

// One row of session s1.
std::string row(std::string_view fields, int second = 0) {
  return bare("\"sessionId\":\"s1\"," + std::string(fields), second);
}

// A user prompt row; `extra` adds members such as a parent.
std::string prompt(std::string_view uuid, std::string_view text, int second = 0, std::string_view extra = "") {
  return row(R"("type":"user","uuid":")" + std::string(uuid) + "\"," + std::string(extra) +
                 R"("message":{"role":"user","content":")" + std::string(text) + "\"}",
             second);
}

std::string usage(int64_t input, int64_t output, std::string_view extra = "") {
  std::string out = R"("usage":{"input_tokens":)" + std::to_string(input) + R"(,"output_tokens":)" + std::to_string(output);
  if (!extra.empty()) out += "," + std::string(extra);
  return out + "}";
}

// An assistant row; `fields` holds its parent and ids, `message` the
// message's members. A model named there wins over the default one, since
// the first of two equal keys is the one read.
std::string assistant(std::string_view fields, std::string_view message, int second = 0) {
  std::string line = R"("type":"assistant",)";
  if (!fields.empty()) line += std::string(fields) + ",";
  return row(line + R"("message":{"role":"assistant",)" + std::string(message) + R"(,"model":"claude-sonnet-4-5"})", second);
}

// The common case: a call with message id `id` answering `parent`.
std::string call(std::string_view uuid, std::string_view parent, std::string_view id, int64_t output, int second = 0) {
  return assistant(R"("uuid":")" + std::string(uuid) + R"(","parentUuid":")" + std::string(parent) + "\"",
                   R"("id":")" + std::string(id) + "\"," + usage(10, output), second);
}

std::string lines(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& r : rows) out += r + "\n";
  return out;
}

ParsedFile parseRows(const std::vector<std::string>& rows, std::string_view fallbackID = "file") {
  return ClaudeTranscript::parse(lines(rows), fallbackID);
}

const Draft* draftWithID(const ParsedFile& file, std::string_view id) {
  for (const Draft& d : file.drafts) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

std::vector<std::string> sampleIDs(const Draft& draft) {
  std::vector<std::string> ids;
  for (const Sample& s : draft.samples) ids.emplace_back(s.id);
  return ids;
}

std::optional<std::string> promptOf(const std::string& json) {
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  EXPECT_FALSE(parser.parse(json).get(object)) << json;
  std::string buffer;
  auto text = ClaudeTranscript::promptText(object, buffer);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

TEST(ClaudePromptText, OnlyUserTextThatIsNotMachineOutput) {
  // Members of a user row ahead of its message; content as given.
  auto user = [](std::string_view content, std::string_view extra = "") {
    return R"({"type":"user",)" + std::string(extra) + R"("message":{"role":"user","content":)" + std::string(content) + "}}";
  };
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {user(R"("fix the parser")"), "fix the parser"},
      {user(R"(" \n\t fix it \n")"), "fix it"},
      {user(R"("")"), ""},
      {user(R"([{"type":"text","text":"one"},{"type":"text","text":"two"}])"), "one\ntwo"},
      {user(R"([{"type":"image"},{"type":"text","text":" look "}])"), "look"},
      {user(R"([{"type":"text"},{"type":"text","text":"only"}])"), "only"},
      // A tool result is never a prompt, whatever text comes with it.
      {user(R"([{"type":"text","text":"see"},{"type":"tool_result","content":"ok"}])"), std::nullopt},
      // Attachments without text are a prompt with no words.
      {user(R"([{"type":"image","source":{}}])"), ""},
      {user(R"([{"type":"document"}])"), ""},
      {user(R"([{"type":"text","text":""}])"), std::nullopt},
      {user(R"([{"type":"thinking"}])"), std::nullopt},
      {user(R"([])"), std::nullopt},
      {user(R"(["loose text"])"), std::nullopt},
      {user(R"(42)"), std::nullopt},
      // Machine-made texts are recognised after trimming, only at the start.
      {user(R"("  <system-reminder>be brief</system-reminder>")"), std::nullopt},
      {user(R"("why is <system-reminder> here?")"), "why is <system-reminder> here?"},
      {user(R"("<local-command-stdout>ok</local-command-stdout>")"), std::nullopt},
      {user(R"("<command-name>/compact</command-name>")"), std::nullopt},
      {user(R"("<task-notification>done</task-notification>")"), std::nullopt},
      {user(R"([{"type":"text","text":"\n<bash-input>ls</bash-input>"}])"), std::nullopt},
      // The client's marker for a reply the user stopped.
      {user(R"("[Request interrupted by user]")"), std::nullopt},
      {user(R"([{"type":"text","text":" [Request interrupted by user for tool use]"}])"), std::nullopt},
      {user(R"("why was the [Request interrupted by user] marker written?")"),
       "why was the [Request interrupted by user] marker written?"},
      // A custom slash command is the command line the user typed; a
      // built-in one, which starts with its name, is no prompt.
      {user(R"("<command-message>review is running…</command-message>\n<command-name>/review</command-name>\n<command-args> src/parser.cpp  --strict </command-args>")"),
       "/review src/parser.cpp  --strict"},
      {user(R"("<command-message>deploy is running…</command-message>\n<command-name>/deploy</command-name>")"), "/deploy"},
      {user(R"([{"type":"text","text":"<command-message>x</command-message>"},{"type":"text","text":"<command-name>/x</command-name><command-args></command-args>"}])"),
       "/x"},
      {user(R"("<command-message>no name here</command-message>")"), "<command-message>no name here</command-message>"},
      // Hiding flags count only as JSON true.
      {user(R"("x")", R"("isMeta":true,)"), std::nullopt},
      {user(R"("x")", R"("isSidechain":true,)"), std::nullopt},
      {user(R"("x")", R"("isCompactSummary":true,)"), std::nullopt},
      {user(R"("x")", R"("isMeta":"true","isSidechain":1,"isCompactSummary":false,)"), "x"},
      {user(R"("x")", R"("toolUseResult":null,)"), std::nullopt},
      {R"({"type":"assistant","message":{"role":"user","content":"x"}})", std::nullopt},
      {R"({"type":"user","message":{"role":"assistant","content":"x"}})", std::nullopt},
      {R"({"type":"user","message":"x"})", std::nullopt},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(promptOf(json), expected) << json;
}

TEST(ClaudeTranscript, PromptCollectsTheCallsOfItsChain) {
  ParsedFile file = parseRows({
      prompt("p1", "fix the parser", 0, R"("parentUuid":null,)"),
      assistant(R"("uuid":"a1","parentUuid":"p1","requestId":"r1")",
                R"("id":"m1",)" + usage(10, 5, R"("cache_read_input_tokens":100,"cache_creation_input_tokens":20)"), 1),
      row(R"("type":"user","uuid":"t1","parentUuid":"a1","toolUseResult":{"stdout":"ok"},)"
          R"("message":{"role":"user","content":[{"type":"tool_result","content":"ok"}]})", 2),
      row(R"("type":"system","uuid":"s1x","parentUuid":"t1")", 3),
      call("a2", "s1x", "m2", 7, 4),
  });
  EXPECT_EQ(file.malformed, 0);
  ASSERT_EQ(file.drafts.size(), 1u);

  Draft expected;
  expected.id = "claude:s1:p1";
  expected.sessionID = "s1";
  expected.date = kStart;
  expected.prompt = "fix the parser";
  expected.linkKey = "claude:s1:p1";
  Sample first;
  first.id = "claude:message:m1";
  first.model = "claude-sonnet-4-5";
  first.tokens = Tokens{10, 100, 20, 5, 0};
  first.cacheDurationUnknown = true;  // 20 written, no lifetime stated
  first.observedAt = kStart + 1;
  Sample second;
  second.id = "claude:message:m2";
  second.model = "claude-sonnet-4-5";
  second.tokens = Tokens{10, 0, 0, 7, 0};
  second.cacheDurationUnknown = false;
  second.observedAt = kStart + 4;
  expected.samples = {first, second};
  EXPECT_EQ(file.drafts[0], expected);
}

TEST(ClaudeTranscript, StreamedRowsOfOneCallKeepTheFullestOutput) {
  struct Case {
    std::vector<int64_t> outputs;
    int64_t output;
    int second;  // of the row that stands for the call
  };
  const Case cases[] = {
      {{10, 25}, 25, 2},
      {{25, 10}, 25, 1},
      {{10, 10}, 10, 2},  // a tie goes to the later row
      {{5, 30, 20, 30}, 30, 4},
  };
  for (const Case& c : cases) {
    std::vector<std::string> rows = {prompt("p1", "go")};
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      const std::string uuid(1, static_cast<char>('k' + i));
      rows.push_back(call(uuid, "p1", "m1", c.outputs[i], static_cast<int>(i) + 1));
    }
    rows.push_back(call("b", "p1", "m2", 3, 9));
    ParsedFile file = parseRows(rows);
    ASSERT_EQ(file.drafts.size(), 1u);
    const Draft& draft = file.drafts[0];
    ASSERT_EQ(sampleIDs(draft), (std::vector<std::string>{"claude:message:m1", "claude:message:m2"}));
    EXPECT_EQ(draft.samples[0].tokens.output, c.output) << ::testing::PrintToString(c.outputs);
    EXPECT_EQ(draft.samples[0].observedAt, kStart + c.second) << ::testing::PrintToString(c.outputs);
  }
}

TEST(ClaudeTranscript, CallsWithoutUsableUsageAddNothing) {
  const std::string messages[] = {
      R"("id":"m1","model":"<synthetic>",)" + usage(10, 5),
      R"("id":"m1",)" + usage(0, 0, R"("cache_read_input_tokens":0,"cache_creation_input_tokens":0)"),
      R"("id":"m1","usage":{"input_tokens":10})",
      R"("id":"m1","usage":{"input_tokens":10,"output_tokens":"5"})",
      R"("id":"m1","usage":{"input_tokens":-1,"output_tokens":5})",
      R"("id":"m1","usage":[10,5])",
      R"("id":"m1")",
  };
  for (const std::string& message : messages) {
    ParsedFile file = parseRows({prompt("p1", "go"), assistant(R"("uuid":"a1","parentUuid":"p1")", message, 1)});
    ASSERT_EQ(file.drafts.size(), 1u) << message;
    EXPECT_TRUE(file.drafts[0].samples.empty()) << message;
    EXPECT_TRUE(file.drafts[0].incomplete) << message;  // a prompt with no usage
  }
  // The model sits inside the message, the synthetic test reads it there.
  ParsedFile notAMessage = parseRows({prompt("p1", "go"), row(R"("type":"assistant","uuid":"a1","parentUuid":"p1","message":"hi")", 1)});
  EXPECT_TRUE(notAMessage.drafts[0].samples.empty());
}

TEST(ClaudeTranscript, CacheWriteIsTheLargerOfTheTotalAndItsLifetimes) {
  struct Case {
    const char* usage;
    int64_t cacheWrite;
    int64_t hour;
    bool unknown;
  };
  const Case cases[] = {
      {R"("cache_creation_input_tokens":100,"cache_creation":{"ephemeral_5m_input_tokens":30,"ephemeral_1h_input_tokens":50})", 100, 50, true},
      {R"("cache_creation_input_tokens":60,"cache_creation":{"ephemeral_5m_input_tokens":30,"ephemeral_1h_input_tokens":50})", 80, 50, false},
      {R"("cache_creation_input_tokens":40)", 40, 0, true},
      {R"("cache_creation":{"ephemeral_5m_input_tokens":30})", 30, 0, false},
      {R"("cache_creation_input_tokens":40,"cache_creation":{"ephemeral_1h_input_tokens":"40"})", 40, 0, true},
      {R"("cache_creation_input_tokens":0)", 0, 0, false},
  };
  for (const Case& c : cases) {
    ParsedFile file = parseRows({prompt("p1", "go"), assistant(R"("parentUuid":"p1")", R"("id":"m1",)" + usage(1, 0, c.usage), 1)});
    ASSERT_EQ(file.drafts.size(), 1u) << c.usage;
    ASSERT_EQ(file.drafts[0].samples.size(), 1u) << c.usage;
    const Sample& s = file.drafts[0].samples[0];
    EXPECT_EQ(s.tokens.cacheWrite, c.cacheWrite) << c.usage;
    EXPECT_EQ(s.hourCacheWrite, c.hour) << c.usage;
    EXPECT_EQ(s.cacheDurationUnknown, c.unknown) << c.usage;
  }
}

TEST(ClaudeTranscript, SampleKeysPreferTheMessageThenTheRequestThenTheRow) {
  struct Case {
    const char* fields;
    const char* messageID;
    const char* key;
    bool estimated;
  };
  // Rows are line 1 of the file, after the prompt on line 0.
  const Case cases[] = {
      {R"("uuid":"a1","requestId":"r1")", R"("id":"m1",)", "message:m1", false},
      {R"("uuid":"a1","requestId":"r1")", R"("id":7,)", "request:r1", false},
      {R"("uuid":"a1","requestId":null)", "", "anonymous:s1:a1", true},
      {R"("uuid":5)", "", "anonymous:s1:file:1", true},
  };
  for (const Case& c : cases) {
    ParsedFile file = parseRows({prompt("p1", "go"), assistant(std::string(c.fields) + R"(,"parentUuid":null)", c.messageID + usage(1, 1), 1)});
    const Draft* draft = draftWithID(file, std::string("claude:s1:unattributed:") + c.key);
    ASSERT_NE(draft, nullptr) << c.key;
    EXPECT_FALSE(draft->prompt);
    EXPECT_FALSE(draft->linkKey);
    EXPECT_FALSE(draft->parentKey);
    EXPECT_EQ(draft->date, kStart + 1);
    ASSERT_EQ(draft->samples.size(), 1u);
    EXPECT_EQ(draft->samples[0].id, std::string("claude:") + c.key);
    EXPECT_EQ(draft->samples[0].estimated, c.estimated) << c.key;
  }
}

TEST(ClaudeTranscript, OnlyRowsWithoutAnyParentFallBackToThePromptBeforeThem) {
  struct Case {
    const char* fields;
    bool inPrompt;
  };
  const Case cases[] = {
      {R"("uuid":"a1")", true},
      {R"("uuid":"a1","parentUuid":null)", false},
      {R"("uuid":"a1","parentUuid":"nowhere")", false},
      {R"("uuid":"a1","isSidechain":true)", false},
      {R"("uuid":"a1","logicalParentUuid":"nowhere")", true},
  };
  for (const Case& c : cases) {
    ParsedFile file = parseRows({prompt("p1", "go"), assistant(c.fields, R"("id":"m1",)" + usage(1, 1), 1)});
    const Draft* owner = draftWithID(file, "claude:s1:p1");
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->samples.size(), c.inPrompt ? 1u : 0u) << c.fields;
    EXPECT_EQ(owner->approximate, c.inPrompt) << c.fields;
    EXPECT_EQ(owner->incomplete, !c.inPrompt) << c.fields;
    EXPECT_EQ(draftWithID(file, "claude:s1:unattributed:message:m1") != nullptr, !c.inPrompt) << c.fields;
  }
  // Before any prompt there is nothing to fall back to.
  ParsedFile early = parseRows({assistant(R"("uuid":"a1")", R"("id":"m1",)" + usage(1, 1)), prompt("p1", "go", 1)});
  EXPECT_NE(draftWithID(early, "claude:s1:unattributed:message:m1"), nullptr);
}

TEST(ClaudeTranscript, ParentFieldsAreTriedInOrderAndCyclesEndTheWalk) {
  ParsedFile file = parseRows({
      prompt("p1", "first", 0),
      call("a1", "p1", "m1", 1, 1),
      prompt("p2", "second", 2, R"("parentUuid":"a1",)"),
      // The tool call that produced a row beats its conversational parent.
      assistant(R"("uuid":"a2","sourceToolAssistantUUID":"a1","parentUuid":"p2")", R"("id":"m2",)" + usage(1, 1), 3),
      // A null parent passes to the logical one (a compaction boundary).
      assistant(R"("uuid":"a3","sourceToolAssistantUUID":7,"parentUuid":null,"logicalParentUuid":"p2")",
                R"("id":"m3",)" + usage(1, 1), 4),
      // A long chain through rows that carry no usage.
      row(R"("type":"user","uuid":"c1","parentUuid":"a3")", 5),
      row(R"("type":"user","uuid":"c2","parentUuid":"c1")", 6),
      call("a4", "c2", "m4", 1, 7),
      // x1 -> x2 -> x3 -> x1 never reaches a prompt.
      row(R"("type":"user","uuid":"x1","parentUuid":"x3")", 8),
      row(R"("type":"user","uuid":"x2","parentUuid":"x1")", 9),
      row(R"("type":"user","uuid":"x3","parentUuid":"x2")", 10),
      call("a5", "x2", "m5", 1, 11),
      call("a6", "x3", "m6", 1, 12),
      // A row that names itself as its parent.
      call("a7", "a7", "m7", 1, 13),
  });
  ASSERT_NE(draftWithID(file, "claude:s1:p1"), nullptr);
  ASSERT_NE(draftWithID(file, "claude:s1:p2"), nullptr);
  EXPECT_EQ(sampleIDs(*draftWithID(file, "claude:s1:p1")),
            (std::vector<std::string>{"claude:message:m1", "claude:message:m2"}));
  EXPECT_EQ(sampleIDs(*draftWithID(file, "claude:s1:p2")),
            (std::vector<std::string>{"claude:message:m3", "claude:message:m4"}));
  for (const char* id : {"m5", "m6", "m7"}) {
    EXPECT_NE(draftWithID(file, std::string("claude:s1:unattributed:message:") + id), nullptr) << id;
  }
  EXPECT_EQ(file.drafts.size(), 5u);
}

// A user row as Claude Code writes it: `content` is the message content
// (JSON), `extra` adds members such as a parent or flags.
std::string userRow(std::string_view uuid, std::string_view content, int second, std::string_view extra) {
  return row(R"("type":"user","uuid":")" + std::string(uuid) + "\"," + std::string(extra) +
                 R"("message":{"role":"user","content":)" + std::string(content) + "}",
             second);
}

// Stopping a reply writes a marker row; the work that goes on after it is
// still the interrupted prompt's.
TEST(ClaudeTranscript, InterruptMarkersLeaveTheWorkWithTheInterruptedPrompt) {
  for (const char* marker : {R"("[Request interrupted by user]")",
                             R"([{"type":"text","text":"[Request interrupted by user for tool use]"}])"}) {
    ParsedFile file = parseRows({
        prompt("p1", "refactor the reader", 0),
        call("a1", "p1", "m1", 5, 1),
        row(R"("type":"user","uuid":"t1","parentUuid":"a1","toolUseResult":"Error: The user doesn't want to proceed",)"
            R"("message":{"role":"user","content":[{"type":"tool_result","content":"rejected","is_error":true}]})", 2),
        userRow("i1", marker, 3, R"("parentUuid":"t1","isSidechain":false,)"),
        call("a2", "i1", "m2", 7, 4),
        call("a3", "a2", "m3", 9, 5),
    });
    ASSERT_EQ(file.drafts.size(), 1u) << marker;
    const Draft& draft = file.drafts[0];
    EXPECT_EQ(draft.id, "claude:s1:p1");
    EXPECT_EQ(sampleIDs(draft), (std::vector<std::string>{"claude:message:m1", "claude:message:m2", "claude:message:m3"}))
        << marker;
    EXPECT_FALSE(draft.approximate);
    EXPECT_FALSE(draft.incomplete);
  }
}

// After an automatic compaction the boundary row names the compacted row
// only logically; when the file no longer holds that row, what follows
// belongs to the prompt active at the boundary, approximately.
TEST(ClaudeTranscript, CompactionBoundaryWithoutItsRowFallsBackToTheActivePrompt) {
  auto rows = [](std::string_view compacted) {
    return std::vector<std::string>{
        prompt("p1", "port the exporter", 0),
        call("a1", "p1", "m1", 5, 1),
        row(R"("type":"system","subtype":"compact_boundary","content":"Conversation compacted","uuid":"b1",)"
            R"("parentUuid":null,"logicalParentUuid":")" + std::string(compacted) +
                R"(","isSidechain":false,"compactMetadata":{"trigger":"auto","preTokens":155000})", 2),
        userRow("c1", R"("This session is being continued from a previous conversation.")", 3,
                R"("parentUuid":"b1","isCompactSummary":true,"isVisibleInTranscriptOnly":true,)"),
        call("a2", "c1", "m2", 7, 4),
        // A usage row that itself names only the compacted row.
        assistant(R"("uuid":"a3","parentUuid":null,"logicalParentUuid":")" + std::string(compacted) + "\"",
                  R"("id":"m3",)" + usage(1, 1), 5),
        prompt("p2", "now the tests", 6, R"("parentUuid":"a2",)"),
        call("a4", "p2", "m4", 3, 7),
    };
  };
  struct Case {
    const char* compacted;
    std::vector<std::string> first;  // sample ids of p1
    bool approximate;
    size_t drafts;
  };
  const Case cases[] = {
      // The compacted row is in an earlier file: only the position is left.
      {"gone", {"claude:message:m1", "claude:message:m2", "claude:message:m3"}, true, 2},
      // Still in this file: the parent chain leads through it.
      {"a1", {"claude:message:m1", "claude:message:m2", "claude:message:m3"}, false, 2},
  };
  for (const Case& c : cases) {
    ParsedFile file = parseRows(rows(c.compacted));
    EXPECT_EQ(file.drafts.size(), c.drafts) << c.compacted;
    const Draft* first = draftWithID(file, "claude:s1:p1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(sampleIDs(*first), c.first) << c.compacted;
    EXPECT_EQ(first->approximate, c.approximate) << c.compacted;
    const Draft* second = draftWithID(file, "claude:s1:p2");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(sampleIDs(*second), std::vector<std::string>{"claude:message:m4"});
    EXPECT_FALSE(second->approximate);
  }

  // With no prompt before the boundary there is nothing to fall back to.
  std::vector<std::string> headless = rows("gone");
  headless.erase(headless.begin(), headless.begin() + 2);
  ParsedFile file = parseRows(headless);
  EXPECT_NE(draftWithID(file, "claude:s1:unattributed:message:m2"), nullptr);
  EXPECT_NE(draftWithID(file, "claude:s1:unattributed:message:m3"), nullptr);
}

// Claude Code 1.0 wrote a Task sub-agent's conversation into the main file:
// every row a side chain, rooted at a user row without a parent, and no
// agent id anywhere. It belongs to the prompt that owned the main
// conversation just before it.
TEST(ClaudeTranscript, SideChainInTheMainFileBelongsToThePromptBeforeIt) {
  const std::string taskCall = R"("id":"m1","content":[{"type":"tool_use","id":"toolu_1","name":"Task",)"
                               R"("input":{"description":"Find callers","prompt":"Find every caller of parse"}}],)" +
                               usage(10, 5);
  ParsedFile file = parseRows({
      prompt("p1", "who calls parse?", 0, R"("parentUuid":null,"isSidechain":false,)"),
      assistant(R"("uuid":"a1","parentUuid":"p1","isSidechain":false)", taskCall, 1),
      userRow("sc1", R"("Find every caller of parse")", 2, R"("parentUuid":null,"isSidechain":true,)"),
      assistant(R"("uuid":"sa1","parentUuid":"sc1","isSidechain":true)", R"("id":"m2",)" + usage(20, 4), 3),
      userRow("sc2", R"([{"type":"tool_result","tool_use_id":"toolu_9","content":"src/a.cpp"}])", 4,
              R"("parentUuid":"sa1","isSidechain":true,"toolUseResult":{"stdout":"src/a.cpp"},)"),
      assistant(R"("uuid":"sa2","parentUuid":"sc2","isSidechain":true)", R"("id":"m3",)" + usage(30, 6), 5),
      userRow("t1", R"([{"type":"tool_result","tool_use_id":"toolu_1","content":"two callers"}])", 6,
              R"("parentUuid":"a1","isSidechain":false,"toolUseResult":{"content":[],"totalTokens":1200},)"),
      call("a2", "t1", "m4", 8, 7),
      // A side chain that names its agent is left to the agent links.
      userRow("sc9", R"("Other task")", 8, R"("parentUuid":null,"isSidechain":true,"agentId":"7f",)"),
      assistant(R"("uuid":"sa9","parentUuid":"sc9","isSidechain":true,"agentId":"7f")", R"("id":"m9",)" + usage(1, 1), 9),
  });
  const Draft* owner = draftWithID(file, "claude:s1:p1");
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(sampleIDs(*owner), (std::vector<std::string>{"claude:message:m1", "claude:message:m2",
                                                         "claude:message:m3", "claude:message:m4"}));
  EXPECT_TRUE(owner->approximate);
  const Draft* agent = draftWithID(file, "claude:s1:unattributed:message:m9");
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(agent->parentKey, "claude:s1:agent:7f");
  EXPECT_EQ(file.drafts.size(), 2u);

  // The prompt is the one owning the main row before the side chain, not
  // merely the latest prompt: a second prompt answered later does not take it.
  ParsedFile queued = parseRows({
      prompt("p1", "first", 0),
      assistant(R"("uuid":"a1","parentUuid":"p1")", taskCall, 1),
      prompt("p2", "queued while it works", 2, R"("parentUuid":"x-elsewhere",)"),
      call("a9", "a1", "m8", 1, 3),
      userRow("sc1", R"("Find every caller of parse")", 4, R"("parentUuid":null,"isSidechain":true,)"),
      assistant(R"("uuid":"sa1","parentUuid":"sc1","isSidechain":true)", R"("id":"m2",)" + usage(20, 4), 5),
  });
  EXPECT_EQ(sampleIDs(*draftWithID(queued, "claude:s1:p1")),
            (std::vector<std::string>{"claude:message:m1", "claude:message:m8", "claude:message:m2"}));
  EXPECT_TRUE(draftWithID(queued, "claude:s1:p2")->samples.empty());
}

TEST(ClaudeTranscript, PromptsAreKeyedByUuidAndTheFirstRowWins) {
  ParsedFile file = parseRows({
      prompt("p1", "first", 0),
      prompt("p1", "again", 10),
      row(R"("type":"user","message":{"role":"user","content":"no uuid"})", 20),
      call("a1", "p1", "m1", 1, 21),
  });
  ASSERT_EQ(file.drafts.size(), 2u);
  const Draft* repeated = draftWithID(file, "claude:s1:p1");
  ASSERT_NE(repeated, nullptr);
  EXPECT_EQ(repeated->prompt, "first");
  EXPECT_EQ(repeated->date, kStart);
  EXPECT_FALSE(repeated->approximate);
  const Draft* unnamed = draftWithID(file, "claude:s1:prompt-2");
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(unnamed->prompt, "no uuid");
  EXPECT_EQ(unnamed->linkKey, "claude:s1:prompt-2");
  EXPECT_TRUE(unnamed->approximate);
  EXPECT_TRUE(unnamed->incomplete);
}

// Every row names the folder and branch it was written in; a session may
// move between them, and each prompt keeps those of its own row (the first
// row of a uuid, like its text). Outside a repository the branch is empty.
TEST(ClaudeTranscript, EachPromptKeepsTheFolderAndBranchOfItsRow) {
  const std::string where[] = {
      R"("parentUuid":null,"isSidechain":false,"userType":"external","cwd":"/home/dana/work/app",)"
      R"("version":"2.0.14","gitBranch":"main",)",
      R"("parentUuid":"a1","isSidechain":false,"userType":"external","cwd":"/home/dana/work/app",)"
      R"("version":"2.0.14","gitBranch":"fix/tray",)",
      R"("parentUuid":"a2","cwd":"/home/dana/notes","gitBranch":"",)",
      R"("parentUuid":"a3",)",
  };
  const ParsedFile file = parseRows({
      prompt("p1", "one", 0, where[0]), call("a1", "p1", "m1", 1, 1),
      prompt("p2", "two", 2, where[1]), call("a2", "p2", "m2", 1, 3),
      prompt("p2", "again", 4, where[2]),
      prompt("p3", "three", 5, where[2]), call("a3", "p3", "m3", 1, 6),
      prompt("p4", "four", 7, where[3]),
      prompt("p5", "five", 8, where[0]),
      prompt("p6", "six", 9, where[0]),
  });
  struct Case {
    std::string id, project, branch;
  };
  const Case cases[] = {
      {"claude:s1:p1", "/home/dana/work/app", "main"},
      {"claude:s1:p2", "/home/dana/work/app", "fix/tray"},
      {"claude:s1:p3", "/home/dana/notes", ""},
      {"claude:s1:p4", "", ""},
      {"claude:s1:p5", "/home/dana/work/app", "main"},
      {"claude:s1:p6", "/home/dana/work/app", "main"},
  };
  for (const Case& c : cases) {
    const Draft* draft = draftWithID(file, c.id);
    ASSERT_NE(draft, nullptr) << c.id;
    EXPECT_EQ(draft->workplace.folder(), c.project) << c.id;
    EXPECT_EQ(draft->workplace.branch(), c.branch) << c.id;
  }
  EXPECT_TRUE(draftWithID(file, "claude:s1:p5")->workplace.sharesWith(draftWithID(file, "claude:s1:p6")->workplace));
}

// Usage that no prompt owns keeps the folder and branch of its own rows.
TEST(ClaudeTranscript, UsageWithoutAPromptKeepsTheFolderOfItsRows) {
  const ParsedFile file = parseRows({
      assistant(R"("uuid":"a1","parentUuid":"nowhere","cwd":"/home/dana/work/app","gitBranch":"main")",
                R"("id":"m1",)" + usage(1, 1)),
      prompt("p1", "go", 1, R"("cwd":"/home/dana/notes",)"),
      assistant(R"("uuid":"a2","parentUuid":"gone","cwd":"/home/dana/notes")", R"("id":"m2",)" + usage(1, 1), 2),
      assistant(R"("uuid":"a3","parentUuid":null)", R"("id":"m3",)" + usage(1, 1), 3),
  });
  const std::pair<std::string, Workplace> cases[] = {
      {"claude:s1:unattributed:message:m1", Workplace("/home/dana/work/app", "main")},
      {"claude:s1:unattributed:message:m2", Workplace("/home/dana/notes", "")},
      {"claude:s1:unattributed:message:m3", Workplace()},
  };
  for (const auto& [id, place] : cases) {
    const Draft* draft = draftWithID(file, id);
    ASSERT_NE(draft, nullptr) << id;
    EXPECT_EQ(draft->workplace, place) << id;
  }
}

TEST(ClaudeTranscript, SessionComesFromTheFirstUserRowThenAnyRowThenTheFileName) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{bare(R"("sessionId":"B","type":"summary")"), bare(R"("sessionId":"A","type":"user")")}, "A"},
      {{bare(R"("sessionId":"B","type":"summary")"), bare(R"("sessionId":7,"type":"user")"),
        bare(R"("sessionId":"C","type":"user")")},
       "B"},
      {{bare(R"("type":"user")")}, "file"},
  };
  for (const auto& [rows, session] : cases) {
    std::vector<std::string> all = rows;
    all.push_back(bare(R"("type":"user","uuid":"p1","message":{"role":"user","content":"go"})", 1));
    ParsedFile file = parseRows(all);
    ASSERT_EQ(file.drafts.size(), 1u) << session;
    EXPECT_EQ(file.drafts[0].id, "claude:" + session + ":p1");
    EXPECT_EQ(file.drafts[0].sessionID, session);
  }
}

// The session may be named only after rows that need it for their keys.
TEST(ClaudeTranscript, RowsBeforeTheSessionIsNamedStillUseIt) {
  ParsedFile file = parseRows({
      bare(R"("type":"assistant","uuid":"a0","parentUuid":null,"message":{"id":"m0",)" + usage(1, 1) + "}"),
      bare(R"("type":"user","uuid":"p1","message":{"role":"user","content":"go"})", 1),
      bare(R"("type":"assistant","uuid":"a1","parentUuid":"p1","message":{"id":"m1",)" + usage(1, 1) + "}", 2),
      bare(R"("type":"summary","sessionId":"late")", 3),
  });
  ASSERT_EQ(file.drafts.size(), 2u);
  const Draft* prompt = draftWithID(file, "claude:late:p1");
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(sampleIDs(*prompt), std::vector<std::string>{"claude:message:m1"});
  EXPECT_NE(draftWithID(file, "claude:late:unattributed:message:m0"), nullptr);
}

TEST(ClaudeTranscript, SubAgentFileUsageHangsUnderItsAgent) {
  ParsedFile file = parseRows(
      {
          prompt("u1", "a task for the agent", 0, R"("isSidechain":true,)"),
          prompt("u2", "not a prompt here either", 1),
          call("a1", "u1", "m1", 1, 2),
          assistant(R"("uuid":"a2","parentUuid":"a1","agentId":"other")", R"("id":"m2",)" + usage(1, 1), 3),
          assistant(R"("uuid":"a3")", R"("id":"m3",)" + usage(1, 1), 4),
      },
      "agent-7f");
  ASSERT_EQ(file.drafts.size(), 3u);
  const std::pair<const char*, const char*> expected[] = {{"m1", "7f"}, {"m2", "other"}, {"m3", "7f"}};
  for (const auto& [message, agent] : expected) {
    const Draft* draft = draftWithID(file, std::string("claude:s1:unattributed:message:") + message);
    ASSERT_NE(draft, nullptr) << message;
    EXPECT_FALSE(draft->prompt);
    EXPECT_EQ(draft->parentKey, std::string("claude:s1:agent:") + agent);
    EXPECT_FALSE(draft->approximate);
    EXPECT_FALSE(draft->incomplete);
  }
}

// A main transcript whose first prompt launches agent 7f.
std::vector<std::string> launchRows() {
  return {
      prompt("p1", "review this", 0),
      call("a1", "p1", "m1", 1, 1),
      // Usage the agent reported before its launch was seen.
      assistant(R"("uuid":"e1","parentUuid":"elsewhere","agentId":"7f")", R"("id":"m8",)" + usage(1, 1), 2),
      row(R"("type":"user","uuid":"r1","parentUuid":"a1","toolUseResult":{"agentId":"7f","status":"completed"},)"
          R"("message":{"role":"user","content":[{"type":"tool_result","content":"done"}]})", 3),
      prompt("p2", "thanks", 4, R"("parentUuid":"r1",)"),
      assistant(R"("uuid":"e2","parentUuid":"elsewhere","agentId":"7f")", R"("id":"m9",)" + usage(1, 1), 5),
  };
}

TEST(ClaudeTranscript, AgentLaunchLinksTheAgentToItsPrompt) {
  ParsedFile file = parseRows(launchRows());
  EXPECT_EQ(file.drafts.size(), 4u);

  Draft link;
  link.id = "claude:s1:agent:7f";
  link.sessionID = "s1";
  link.date = kStart;
  link.linkKey = link.id;
  link.parentKey = "claude:s1:p1";
  const Draft* found = draftWithID(file, link.id);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, link);

  // Once the launch is known, the agent's usage goes to the launching prompt.
  EXPECT_EQ(sampleIDs(*draftWithID(file, "claude:s1:p1")),
            (std::vector<std::string>{"claude:message:m1", "claude:message:m9"}));
  const Draft* early = draftWithID(file, "claude:s1:unattributed:message:m8");
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(early->parentKey, "claude:s1:agent:7f");
  EXPECT_TRUE(draftWithID(file, "claude:s1:p2")->incomplete);
  EXPECT_FALSE(draftWithID(file, "claude:s1:p1")->incomplete);
}

TEST(ClaudeTranscript, AnyMalformedLineMarksEveryDraftIncomplete) {
  std::vector<std::string> rows = launchRows();
  rows.insert(rows.begin() + 2, R"({"timestamp":"2025-01-31T12:00:01Z","type":)");
  ParsedFile file = parseRows(rows);
  EXPECT_EQ(file.malformed, 1);
  ASSERT_EQ(file.drafts.size(), 4u);
  for (const Draft& d : file.drafts) EXPECT_TRUE(d.incomplete) << d.id;
}

// Logs are read while they are written: every cut of a file must parse, and
// the prompts on its complete lines must come through.
TEST(ClaudeTranscript, EveryPrefixKeepsThePromptsOfItsCompleteLines) {
  std::vector<std::string> rows = launchRows();
  rows.push_back(prompt("p3", "last words", 6, R"("parentUuid":"e2",)"));
  rows.push_back(call("a9", "p3", "m10", 4, 7));
  const std::string data = lines(rows);
  for (size_t cut = 0; cut <= data.size(); ++cut) {
    const std::string prefix = data.substr(0, cut);  // its own allocation, so reads past it are caught
    ParsedFile file = ClaudeTranscript::parse(prefix, "file");
    EXPECT_LE(file.malformed, 1) << cut;
    size_t complete = 0;
    for (size_t end = 0; (end = prefix.find('\n', end)) != std::string::npos; ++end) ++complete;
    for (size_t i = 0; i < complete; ++i) {
      std::string_view text = i == 0 ? "review this" : i == 4 ? "thanks" : i == 6 ? "last words" : "";
      if (text.empty()) continue;
      std::string id = i == 0 ? "claude:s1:p1" : i == 4 ? "claude:s1:p2" : "claude:s1:p3";
      const Draft* draft = draftWithID(file, id);
      ASSERT_NE(draft, nullptr) << cut;
      EXPECT_EQ(draft->prompt, text) << cut;
      EXPECT_EQ(draft->incomplete, file.malformed > 0 || draft->samples.empty()) << cut;
    }
  }
}

// Nothing a file holds may crash or stall the reader.
TEST(ClaudeTranscript, HostileInputIsCountedNotFatal) {
  std::mt19937 random(7);
  std::string garbage(1 << 16, '\0');
  for (char& c : garbage) c = static_cast<char>(random());
  // Far beyond the parser's nesting limit, but otherwise well formed.
  std::string deep = bare(R"("type":"user","message":)" + std::string(100000, '[') + std::string(100000, ']'));
  std::string deepObjects;
  for (int i = 0; i < 5000; ++i) deepObjects += "{\"a\":";
  deepObjects += "1" + std::string(5000, '}');

  const std::pair<std::string, int64_t> cases[] = {
      {garbage, -1},  // any count, as long as it returns
      {std::string(64 << 20, 'x'), 1},
      {deep, 1},
      {deepObjects, 1},
      {assistant(R"("uuid":"a1")", R"("id":"m1","usage":{"input_tokens":1e400,"output_tokens":1})"), 1},
      {prompt("p1", "caf\xC3 au lait"), 1},
      {prompt("p1", "\xED\xA0\x80 surrogate"), 1},
      {std::string("\0\0\0\n{}\n", 7), 1},
  };
  for (const auto& [data, malformed] : cases) {
    ParsedFile file = ClaudeTranscript::parse(data, "agent-x");
    if (malformed >= 0) {
      EXPECT_EQ(file.malformed, malformed) << data.substr(0, 80);
    }
    for (const Draft& d : file.drafts) EXPECT_TRUE(d.incomplete || file.malformed == 0);
  }

  // A prompt on one unterminated line just within the line limit is still
  // one prompt; just beyond it, a malformed line.
  const size_t limit = LineReader::kDefaultMaxLine;
  for (const auto& [size, drafts] : {std::pair{limit - 1000, size_t{1}}, std::pair{limit + 1, size_t{0}}}) {
    std::string huge = prompt("p1", std::string(size, 'y'));
    ParsedFile file = ClaudeTranscript::parse(huge, "session");
    ASSERT_EQ(file.drafts.size(), drafts) << size;
    EXPECT_EQ(file.malformed, drafts ? 0 : 1);
    if (drafts) {
      EXPECT_EQ(file.drafts[0].prompt, std::string(kPromptCharacterLimit, 'y'));
    }
  }
}

}  // namespace
}  // namespace tq
