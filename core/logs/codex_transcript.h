// CodexTranscript: turns one Codex session log into drafts, one per turn of
// the conversation (its prompt, the usage of its model calls, the quota it
// used). A pure function of the bytes: it never fails, counts malformed lines
// and marks every draft incomplete when there are any. Holds no state; any
// thread may parse its own input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <simdjson.h>

#include "core/logs/line_reader.h"
#include "core/records/draft.h"
#include "core/records/tokens.h"
#include "core/support/instant.h"
#include "core/support/text.h"

namespace tq {

class CodexTranscript {
 public:
  // One reading of a rate-limit window.
  struct LimitReading {
    std::string id;       // the limit's identifier, "primary" when unnamed
    int64_t reset = 0;    // seconds since 1970-01-01 UTC at which the window resets
    int64_t minutes = 0;  // window length
    double used = 0;      // percentage of the window used
    Instant date = 0;     // the row the reading came from

    // The reading of a row's "rate_limits" object at the row's date; none
    // unless its "primary" window has a length, a reset after `at` and a
    // finite, non-negative "used_percent".
    static std::optional<LimitReading> read(std::optional<simdjson::dom::object> limits, Instant at);

    bool operator==(const LimitReading&) const = default;
  };

  // One usage object as logged: running or per-call counts.
  struct Counter {
    Tokens tokens;      // input excludes the cached and cache-write parts
    int64_t total = 0;  // "total_tokens", else input + output as logged

    // None when `usage` is missing, lacks input or output, or claims more
    // cached than input or more reasoning than output tokens.
    static std::optional<Counter> read(std::optional<simdjson::dom::object> usage);

    // The increase since `previous` (all of `tokens` when there is none);
    // none when any field went down or output grew less than reasoning,
    // which is how a counter reset shows.
    std::optional<Tokens> delta(const std::optional<Tokens>& previous) const;

    bool operator==(const Counter&) const = default;
  };

  // Where a counter row's usage comes from, and what the row says about the
  // turn and the next row.
  struct UsageSource {
    enum class From { none, delta, last };
    From from = From::none;   // none: the row adds no sample
    bool estimated = true;    // the sample's count is not confirmed by the other one
    bool incomplete = false;  // the turn lost usage the log cannot show
    bool carry = false;       // a reset the next row must bridge with its last call

    bool operator==(const UsageSource&) const = default;
  };

  // The source of a row's usage, from whether it has a running total, whether
  // an earlier row had one, the total's increase since then (none across a
  // reset), the row's last call (none when empty) and the previous row's carry.
  static UsageSource usageSource(bool hasTotal, bool earlier, const std::optional<Tokens>& delta,
                                 const std::optional<Tokens>& last, bool carry);

  // The drafts of one log file, in no particular order, with its malformed
  // line count, read from `lines` as they stream past. `fallbackID` names
  // the session when the log does not (the file name without extension).
  // A log whose session row comes late may be read twice (see
  // LineReader::restart). When `lines` fails or passes its byte limit, the
  // result covers what was read; the caller decides whether it counts.
  // `heldBytes` bounds the rows held while waiting for the session row.
  static constexpr size_t kHeldBytes = 8u << 20;
  static ParsedFile parse(LineReader& lines, std::string_view fallbackID, size_t heldBytes = kHeldBytes);
  // The same for a whole file in memory.
  static ParsedFile parse(std::string_view data, std::string_view fallbackID);

  // The prompt part of a user message, or none for messages that are not
  // prompts. The result views `text`; may be empty.
  static std::optional<std::string_view> promptText(std::string_view text);

  // The keys that name a draft by its log turn id and, for a sub-agent's
  // turn, the root turn its usage belongs under: the link key, and the
  // parent key when the root is another turn.
  static std::pair<std::string, std::optional<std::string>> linkKeys(std::string_view turnID,
                                                                     std::optional<std::string_view> rootID);
};

}  // namespace tq
