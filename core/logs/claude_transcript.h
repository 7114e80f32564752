// ClaudeTranscript: turns one Claude Code transcript (JSON lines, one message
// row per line) into drafts: one per user prompt holding its de-duplicated
// model calls, usage-only drafts for calls no prompt of this file owns, and
// link drafts that tie a sub-agent to the prompt that launched it.
// A pure function of its arguments: it never fails (malformed lines are
// counted and mark every draft incomplete), keeps no state, and any thread
// may parse its own input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "core/logs/line_reader.h"
#include "core/records/draft.h"

namespace tq {

class ClaudeTranscript {
 public:
  // The drafts of one file, in the order they were first met (link drafts
  // last), with its malformed line count, read from `lines` as they stream
  // past: what the parser keeps is a compact record per model call, never
  // the rows. `fallbackID` is the file's name without extension
  // ("agent-1a2b" marks a sub-agent's own transcript) and names the session
  // when no row does. When `lines` fails or passes its byte limit, the
  // result covers what was read; the caller decides whether it counts.
  static ParsedFile parse(LineReader& lines, std::string_view fallbackID);
  // The same for a whole file in memory.
  static ParsedFile parse(std::string_view data, std::string_view fallbackID);

  // The prompt a row carries, trimmed, or none when the row is not a user
  // prompt (tool results, meta and side-chain rows, built-in command echoes,
  // reminders, interrupt markers). A custom slash command's markup gives the
  // command line "/name args". The view points into `row`, or into `buffer`
  // when the text had to be put together; either way it is valid until the
  // next call with the same buffer and while the row lives.
  static std::optional<std::string_view> promptText(simdjson::dom::object row, std::string& buffer);
};

}  // namespace tq
