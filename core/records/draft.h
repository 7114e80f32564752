// Drafts and samples: what a log parser reads from one file, before pricing.
// A Draft is one prompt (or one stretch of usage that belongs under some
// prompt); a Sample is the usage of one model call inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/receipt.h"
#include "core/records/tokens.h"
#include "core/records/workplace.h"
#include "core/support/compact_text.h"
#include "core/support/instant.h"
#include "core/support/repeated_text.h"
#include "core/support/shared_text.h"

namespace tq {

// A ledger holds millions of these: the two flags sit together at the end
// so that they share one word.
struct Sample {
  CompactText id;  // one model call; equal ids describe the same call
  SharedText model;
  Tokens tokens;
  int64_t hourCacheWrite = 0;  // part of tokens.cacheWrite with a one-hour lifetime
  OptionalInstant observedAt;
  SharedText rateVersion;  // set by the receipt store, never by parsers
  bool estimated = false;  // counts inferred rather than read as one record
  std::optional<bool> cacheDurationUnknown;  // absent when the format has no lifetimes

  bool operator==(const Sample&) const = default;
};

// A ledger holds hundreds of thousands of these: each text is one word.
struct Draft {
  CompactText id;  // "<provider>:" + session + ...; unique per provider
  RepeatedText sessionID;  // every draft of a log shares one copy
  Workplace workplace;  // the prompts of a session share one
  Instant date = 0;
  OptionalText prompt;     // absent for usage-only drafts
  OptionalText parentKey;  // linkKey of the draft this usage belongs under
  OptionalText linkKey;    // how other drafts name this one
  bool approximate = false;
  bool incomplete = false;
  std::optional<QuotaChange> quotaChange;
  std::vector<Sample> samples;

  // The first prompt to reach a draft wins: when no prompt is set yet, sets
  // `date` and `prompt` to `text` trimmed of white space and line breaks at
  // both ends and cut to its first 160 user-perceived characters.
  void setPrompt(std::string_view text, Instant at);

  bool operator==(const Draft&) const = default;
};

inline constexpr size_t kPromptCharacterLimit = 160;

// What Draft::setPrompt keeps of `text`.
std::string promptExcerpt(std::string_view text);

// Whether `drafts` are in id order: the text order of their ids.
bool inIDOrder(const std::vector<Draft>& drafts);

// Puts `drafts` in id order, drafts of equal ids keeping their order. Only
// the order is sorted and then each draft moved once: a stable sort of the
// drafts themselves would borrow a buffer as large as the list.
void sortByID(std::vector<Draft>& drafts);

// What a parser returns for one file.
struct ParsedFile {
  std::vector<Draft> drafts;
  int64_t malformed = 0;
};

}  // namespace tq
