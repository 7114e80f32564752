#include "core/logs/claude_transcript.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/logs/transcript.h"
#include "core/records/tokens.h"
#include "core/support/text.h"

// Implementation details: a parse makes two passes over the rows, reading
// each row's members in one walk over the row (not one lookup per field: rows
// have a dozen members, and at_key compares keys from the first on). Every
// map is an open-addressing table keyed by views into the Transcript's
// documents or into drafts' own ids, which never move because drafts live in
// a deque; so building the maps copies no text and allocates no nodes.

namespace tq {

namespace {

using simdjson::dom::element;
using simdjson::dom::object;

constexpr std::string_view kAgentPrefix = "agent-";

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// JSON true only; the number 1 or a text do not hide a row.
bool isBooleanTrue(element value) {
  bool b = false;
  return !value.get_bool().get(b) && b;
}

// A fixed list of keys, indexed by length so that each member of an object
// is matched against the few keys of its length only.
template <size_t N>
struct KeySet {
  static_assert(N <= 32);
  static constexpr size_t kLongest = 64;

  const std::string_view* keys;
  uint32_t byLength[kLongest + 1] = {};

  constexpr explicit KeySet(const std::string_view (&list)[N]) : keys(list) {
    for (size_t k = 0; k < N; ++k) {
      if (list[k].size() <= kLongest) byLength[list[k].size()] |= 1u << k;
    }
  }
};

// Calls `visit(k, value)` for the first occurrence in `object` of each key
// `k` of `set`, which is the member a lookup by that key would find.
template <size_t N, class Visit>
void forFirstMembers(object object, const KeySet<N>& set, Visit visit) {
  uint32_t seen = 0;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const size_t length = it.key_length();
    if (length > KeySet<N>::kLongest) continue;
    for (uint32_t candidates = set.byLength[length] & ~seen; candidates; candidates &= candidates - 1) {
      const int k = __builtin_ctz(candidates);
      if (std::memcmp(set.keys[k].data(), it.key_c_str(), length) != 0) continue;
      seen |= 1u << k;
      visit(static_cast<size_t>(k), it.value());
      break;
    }
  }
}

constexpr std::string_view kRowKeyList[] = {
    "type",       "uuid",        "sessionId", "agentId",          "requestId",     "sourceToolAssistantUUID",
    "parentUuid", "logicalParentUuid", "isSidechain", "isMeta", "isCompactSummary", "toolUseResult",
    "message",
};
constexpr KeySet kRowKeys(kRowKeyList);

constexpr std::string_view kMessageKeyList[] = {"model", "usage", "id"};
constexpr KeySet kMessageKeys(kMessageKeyList);

constexpr std::string_view kUsageKeyList[] = {
    "input_tokens", "output_tokens", "cache_read_input_tokens", "cache_creation_input_tokens", "cache_creation",
};
constexpr KeySet kUsageKeys(kUsageKeyList);

// The members of a row the parser reads.
struct RowFields {
  std::optional<std::string_view> type, uuid, sessionID, agentID, requestID;
  std::optional<std::string_view> sourceToolAssistantUUID, parentUuid, logicalParentUuid;
  bool hasParentUuid = false;  // null counts: the row says it has no parent
  bool sideChain = false;      // flag semantics
  bool sideChainTrue = false, metaTrue = false, compactSummaryTrue = false;  // JSON true only
  bool hasToolUseResult = false;
  std::optional<object> toolUseResult;
  std::optional<object> message;

  explicit RowFields(object row) {
    forFirstMembers(row, kRowKeys, [this](size_t k, element value) {
      switch (k) {
        case 0: type = lookup::text(value); break;
        case 1: uuid = lookup::text(value); break;
        case 2: sessionID = lookup::text(value); break;
        case 3: agentID = lookup::text(value); break;
        case 4: requestID = lookup::text(value); break;
        case 5: sourceToolAssistantUUID = lookup::text(value); break;
        case 6:
          hasParentUuid = true;
          parentUuid = lookup::text(value);
          break;
        case 7: logicalParentUuid = lookup::text(value); break;
        case 8:
          sideChain = lookup::flag(value);
          sideChainTrue = isBooleanTrue(value);
          break;
        case 9: metaTrue = isBooleanTrue(value); break;
        case 10: compactSummaryTrue = isBooleanTrue(value); break;
        case 11:
          hasToolUseResult = true;
          toolUseResult = lookup::object(value);
          break;
        case 12: message = lookup::object(value); break;
      }
    });
  }

  // The id this row continues from: the tool call that produced it, its
  // parent in the conversation, or the row a compaction summarised.
  std::optional<std::string_view> parentReference() const {
    if (sourceToolAssistantUUID) return sourceToolAssistantUUID;
    if (parentUuid) return parentUuid;
    return logicalParentUuid;
  }
};

std::optional<std::string_view> promptText(const RowFields& row, std::string& buffer) {
  if (row.type != "user") return std::nullopt;
  if (row.sideChainTrue || row.metaTrue || row.compactSummaryTrue || row.hasToolUseResult) return std::nullopt;
  if (!row.message || lookup::text(*row.message, "role") != "user") return std::nullopt;

  std::string_view text;
  simdjson::dom::element content;
  if (row.message->at_key("content").get(content)) return std::nullopt;
  if (auto whole = lookup::text(content)) {
    text = *whole;
  } else {
    simdjson::dom::array parts;
    if (content.get_array().get(parts)) return std::nullopt;
    bool attachment = false;
    int pieces = 0;
    for (element part : parts) {
      object fields;
      if (part.get_object().get(fields)) return std::nullopt;
      std::optional<std::string_view> type = lookup::text(fields, "type");
      if (type == "tool_result") return std::nullopt;
      if (type == "image" || type == "document") attachment = true;
      if (type != "text") continue;
      std::optional<std::string_view> partText = lookup::text(fields, "text");
      if (!partText) continue;
      // One part is by far the most common: view it in place and join only
      // from the second part on.
      if (pieces == 0) {
        text = *partText;
      } else {
        if (pieces == 1) buffer.assign(text);
        buffer.append("\n").append(*partText);
        text = buffer;
      }
      ++pieces;
    }
    if (text.empty() && !attachment) return std::nullopt;
  }

  text = text::trimWhitespace(text);
  for (std::string_view marker :
       {"<local-command-", "<command-name>", "<system-reminder>", "<task-notification>", "<bash-"}) {
    if (startsWith(text, marker)) return std::nullopt;
  }
  return text;
}

// Open addressing with linear probing, for keys that outlive the table. No
// erase; a stored hash of 0 marks an empty slot. Pointers to values last
// until the next insertion.
template <class Key, class Value, class Hash>
class FlatMap {
 public:
  void reserve(size_t count) {
    size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
  }

  Value* find(const Key& key) {
    if (slots_.empty()) return nullptr;
    const size_t h = hashOf(key);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.hash == 0) return nullptr;
      if (s.hash == h && s.key == key) return &s.value;
    }
  }

  // The value under `key`, after storing `value` there if the key was new.
  std::pair<Value*, bool> tryEmplace(const Key& key, const Value& value) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(std::max<size_t>(16, slots_.size() * 2));
    const size_t h = hashOf(key);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.hash == 0) {
        s = Slot{h, key, value};
        ++size_;
        return {&s.value, true};
      }
      if (s.hash == h && s.key == key) return {&s.value, false};
    }
  }

  void insertOrAssign(const Key& key, const Value& value) {
    auto [stored, inserted] = tryEmplace(key, value);
    if (!inserted) *stored = value;
  }

 private:
  struct Slot {
    size_t hash = 0;
    Key key{};
    Value value{};
  };

  static size_t hashOf(const Key& key) {
    const size_t h = Hash()(key);
    return h ? h : 1;
  }

  void rehash(size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    for (const Slot& s : old) {
      if (s.hash == 0) continue;
      size_t i = s.hash & mask_;
      while (slots_[i].hash != 0) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

template <class Value>
using ViewMap = FlatMap<std::string_view, Value, std::hash<std::string_view>>;

// Where a sample's identity comes from; ids of different kinds never match.
enum class SampleKind : uint8_t { message, request, anonymous };

// A sample within one draft: its id is "claude:" + the kind's prefix + `id`,
// so equal keys mean equal sample ids.
struct SampleKey {
  const Draft* draft = nullptr;
  SampleKind kind = SampleKind::message;
  std::string_view id;

  bool operator==(const SampleKey&) const = default;
};

struct SampleKeyHash {
  size_t operator()(const SampleKey& k) const {
    size_t h = std::hash<std::string_view>()(k.id);
    h ^= reinterpret_cast<uintptr_t>(k.draft) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h + static_cast<size_t>(k.kind);
  }
};

// The usage a message reports, as the parser counts it.
struct Usage {
  Tokens tokens;
  int64_t hourCacheWrite = 0;
  bool cacheDurationUnknown = false;
};

// None when the usage lacks input or output, or counts nothing at all.
std::optional<Usage> readUsage(object usage) {
  std::optional<int64_t> input, output;
  int64_t cacheRead = 0, cacheCreation = 0, fiveMinute = 0, oneHour = 0;
  forFirstMembers(usage, kUsageKeys, [&](size_t k, element value) {
    switch (k) {
      case 0: input = lookup::count(value); break;
      case 1: output = lookup::count(value); break;
      case 2: cacheRead = lookup::count(value).value_or(0); break;
      case 3: cacheCreation = lookup::count(value).value_or(0); break;
      case 4:
        if (auto lifetimes = lookup::object(value)) {
          fiveMinute = lookup::count(*lifetimes, "ephemeral_5m_input_tokens").value_or(0);
          oneHour = lookup::count(*lifetimes, "ephemeral_1h_input_tokens").value_or(0);
        }
        break;
    }
  });
  if (!input || !output) return std::nullopt;
  // Counts are at most 10^12 each, so these sums cannot overflow.
  const int64_t stated = fiveMinute + oneHour;
  Usage result;
  result.tokens.input = *input;
  result.tokens.cacheRead = cacheRead;
  result.tokens.cacheWrite = std::max(cacheCreation, stated);
  result.tokens.output = *output;
  result.hourCacheWrite = oneHour;
  result.cacheDurationUnknown = cacheCreation > stated;
  if (result.tokens.total() < 1) return std::nullopt;
  return result;
}

// What the second pass needs of a row: read during the first, while the row
// is at hand, so that no row is visited twice (a large file's rows are long
// out of the cache by the time the first pass ends).
struct Pending {
  std::optional<std::string_view> parent;         // RowFields::parentReference
  std::optional<std::string_view> launchedAgent;  // "agentId" of the row's "toolUseResult"
  Draft* active = nullptr;                        // the latest prompt at or before the row

  // The row's model call, when it is one.
  bool hasCall = false;
  int64_t index = 0;
  Instant date = 0;
  std::optional<std::string_view> model, messageID, requestID, uuid, agentID;
  bool sideChain = false;
  bool hasParentUuid = false;
  Usage usage;
};

class Parser {
 public:
  Parser(const Transcript& transcript, std::string_view fallbackID)
      : transcript_(transcript), fallbackID_(fallbackID) {}

  ParsedFile run();

 private:
  std::string_view findSessionID() const;
  Draft* findDraft(std::string_view key);
  Draft* draftFor(std::string_view key, Instant date);
  Draft* owner(std::optional<std::string_view> start);
  static bool readCall(const Transcript::Row& row, const RowFields& fields, Pending& out);
  void passOne();
  void passTwo();
  void addUsage(const Pending& call);
  void linkAgents();

  const Transcript& transcript_;
  std::string_view fallbackID_;
  std::string_view sessionID_;
  bool isAgentFile_ = false;
  std::string_view agentSuffix_;

  std::deque<Draft> drafts_;
  ViewMap<Draft*> draftsByKey_;
  ViewMap<std::string_view> parents_;
  // Row uuid to the prompt draft it belongs to. Walks record every uuid they
  // resolve, null included, so no uuid is walked through twice; &walking_
  // marks the uuids of the walk under way, which is how a cycle shows.
  ViewMap<Draft*> owners_;
  Draft walking_;
  std::vector<Pending> pending_;  // in row order
  ViewMap<size_t> agentIndex_;
  std::vector<std::pair<std::string_view, Draft*>> agentOwners_;  // in order of first launch
  FlatMap<SampleKey, size_t, SampleKeyHash> sampleIndex_;
  std::deque<std::string> anonymousIDs_;  // stable text for ids made of a file name and index

  std::string key_;  // reused to build draft keys
  std::string promptBuffer_;
  std::vector<std::string_view> walk_;
};

std::string_view Parser::findSessionID() const {
  for (const auto& row : transcript_.rows) {
    if (lookup::text(row.value, "type") == "user") {
      if (auto id = lookup::text(row.value, "sessionId")) return *id;
      break;
    }
  }
  for (const auto& row : transcript_.rows) {
    if (auto id = lookup::text(row.value, "sessionId")) return *id;
  }
  return fallbackID_;
}

Draft* Parser::findDraft(std::string_view key) {
  Draft** found = draftsByKey_.find(key);
  return found ? *found : nullptr;
}

Draft* Parser::draftFor(std::string_view key, Instant date) {
  if (Draft* existing = findDraft(key)) return existing;
  Draft& draft = drafts_.emplace_back();
  draft.id = key;
  draft.sessionID = std::string(sessionID_);
  draft.date = date;
  draftsByKey_.tryEmplace(draft.id, &draft);
  return &draft;
}

Draft* Parser::owner(std::optional<std::string_view> start) {
  if (!start) return nullptr;
  walk_.clear();
  Draft* result = nullptr;
  std::string_view uuid = *start;
  while (true) {
    auto [stored, inserted] = owners_.tryEmplace(uuid, &walking_);
    if (!inserted) {
      result = *stored == &walking_ ? nullptr : *stored;
      break;
    }
    walk_.push_back(uuid);
    std::string_view* parent = parents_.find(uuid);
    if (!parent) break;
    uuid = *parent;
  }
  for (std::string_view visited : walk_) *owners_.find(visited) = result;
  return result;
}

// Fills in the call of an assistant row; false when the row carries no
// usable usage.
bool Parser::readCall(const Transcript::Row& row, const RowFields& fields, Pending& out) {
  std::optional<object> usageObject;
  forFirstMembers(*fields.message, kMessageKeys, [&](size_t k, element value) {
    switch (k) {
      case 0: out.model = lookup::text(value); break;
      case 1: usageObject = lookup::object(value); break;
      case 2: out.messageID = lookup::text(value); break;
    }
  });
  // Placeholder messages the client writes itself, not model calls.
  if (out.model == "<synthetic>") return false;
  if (!usageObject) return false;
  std::optional<Usage> usage = readUsage(*usageObject);
  if (!usage) return false;
  out.hasCall = true;
  out.index = row.index;
  out.date = row.date;
  out.usage = *usage;
  out.requestID = fields.requestID;
  out.uuid = fields.uuid;
  out.agentID = fields.agentID;
  out.sideChain = fields.sideChain;
  out.hasParentUuid = fields.hasParentUuid;
  return true;
}

void Parser::passOne() {
  Draft* current = nullptr;
  for (const Transcript::Row& row : transcript_.rows) {
    const RowFields fields(row.value);
    if (fields.uuid) {
      std::optional<std::string_view> parent = fields.parentReference();
      if (parent && *parent != *fields.uuid) parents_.insertOrAssign(*fields.uuid, *parent);
    }
    if (!isAgentFile_) {
      if (auto prompt = promptText(fields, promptBuffer_)) {
        key_.assign("claude:").append(sessionID_).append(":");
        if (fields.uuid) {
          key_.append(*fields.uuid);
        } else {
          key_.append("prompt-").append(std::to_string(row.index));
        }
        Draft* draft = draftFor(key_, row.date);
        draft->setPrompt(*prompt, row.date);
        if (!draft->linkKey) draft->linkKey = draft->id;
        draft->approximate = !fields.uuid;
        if (fields.uuid) owners_.insertOrAssign(*fields.uuid, draft);
        current = draft;
      }
    }

    Pending pending;
    if (fields.toolUseResult) pending.launchedAgent = lookup::text(*fields.toolUseResult, "agentId");
    if (fields.type == "assistant" && fields.message) readCall(row, fields, pending);
    if (pending.launchedAgent || pending.hasCall) {
      pending.parent = fields.parentReference();
      pending.active = current;
      pending_.push_back(pending);
    }
  }
}

void Parser::addUsage(const Pending& call) {
  SampleKind kind;
  std::string_view rawID;
  if (call.messageID) {
    kind = SampleKind::message;
    rawID = *call.messageID;
  } else if (call.requestID) {
    kind = SampleKind::request;
    rawID = *call.requestID;
  } else {
    kind = SampleKind::anonymous;
    if (call.uuid) {
      rawID = *call.uuid;
    } else {
      rawID = anonymousIDs_.emplace_back(std::string(fallbackID_) + ":" + std::to_string(call.index));
    }
  }
  std::string_view prefix = kind == SampleKind::message   ? "message:"
                            : kind == SampleKind::request ? "request:"
                                                          : "anonymous:";

  const bool sideChain = isAgentFile_ || call.sideChain;
  std::optional<std::string_view> agentID = call.agentID;
  if (!agentID && isAgentFile_) agentID = agentSuffix_;

  Draft* draft = owner(call.parent);
  if (!draft && agentID) {
    if (size_t* index = agentIndex_.find(*agentID)) draft = agentOwners_[*index].second;
  }
  bool byPosition = false;
  if (!draft && !sideChain && !call.hasParentUuid) {
    draft = call.active;
    byPosition = draft != nullptr;
  }
  if (!draft) {
    key_.assign("claude:").append(sessionID_).append(":unattributed:").append(prefix);
    if (kind == SampleKind::anonymous) key_.append(sessionID_).append(":");
    key_.append(rawID);
    draft = draftFor(key_, call.date);
  }
  if (byPosition) draft->approximate = true;
  if (!draft->prompt && agentID) {
    // Every row of a sub-agent's file lands here: compare before assigning
    // so the key is built once per draft, not once per row.
    key_.assign("claude:").append(sessionID_).append(":agent:").append(*agentID);
    if (draft->parentKey != key_) draft->parentKey = key_;
  }

  auto [index, inserted] = sampleIndex_.tryEmplace(SampleKey{draft, kind, rawID}, draft->samples.size());
  Sample* sample;
  if (inserted) {
    sample = &draft->samples.emplace_back();
    sample->id.reserve(7 + prefix.size() + rawID.size() + (kind == SampleKind::anonymous ? sessionID_.size() + 1 : 0));
    sample->id.assign("claude:").append(prefix);
    if (kind == SampleKind::anonymous) sample->id.append(sessionID_).append(":");
    sample->id.append(rawID);
  } else {
    // Streamed rows of one message repeat its usage with a growing output
    // count; the fullest one stands for the call, the later one on a tie.
    sample = &draft->samples[*index];
    if (call.usage.tokens.output < sample->tokens.output) return;
  }
  if (!call.model) {
    sample->model.reset();
  } else if (sample->model != *call.model) {
    sample->model = std::string(*call.model);
  }
  sample->tokens = call.usage.tokens;
  sample->estimated = !call.messageID && !call.requestID;
  sample->hourCacheWrite = call.usage.hourCacheWrite;
  sample->cacheDurationUnknown = call.usage.cacheDurationUnknown;
  sample->observedAt = call.date;
}

void Parser::passTwo() {
  for (const Pending& row : pending_) {
    if (row.launchedAgent) {
      if (Draft* launcher = owner(row.parent)) {
        auto [index, inserted] = agentIndex_.tryEmplace(*row.launchedAgent, agentOwners_.size());
        if (inserted) {
          agentOwners_.emplace_back(*row.launchedAgent, launcher);
        } else {
          agentOwners_[*index].second = launcher;
        }
      }
    }
    if (row.hasCall) addUsage(row);
  }
}

void Parser::linkAgents() {
  for (const auto& [agentID, launcher] : agentOwners_) {
    key_.assign("claude:").append(sessionID_).append(":agent:").append(agentID);
    std::string launcherID = launcher->id;
    const Instant launcherDate = launcher->date;
    Draft* link = draftFor(key_, launcherDate);
    // Replaces whatever stood under the key, in place: the key map views
    // the draft's id object.
    link->date = launcherDate;
    link->prompt.reset();
    link->parentKey = std::move(launcherID);
    link->linkKey = link->id;
    link->approximate = false;
    link->incomplete = false;
    link->quotaChange.reset();
    link->samples.clear();
  }
}

ParsedFile Parser::run() {
  sessionID_ = findSessionID();
  isAgentFile_ = startsWith(fallbackID_, kAgentPrefix);
  if (isAgentFile_) agentSuffix_ = fallbackID_.substr(kAgentPrefix.size());

  const size_t rows = transcript_.rows.size();
  parents_.reserve(rows);
  owners_.reserve(rows);
  passOne();
  passTwo();
  linkAgents();

  ParsedFile result;
  result.malformed = transcript_.malformed;
  result.drafts.reserve(drafts_.size());
  for (Draft& draft : drafts_) {
    draft.incomplete = transcript_.malformed > 0 || (draft.prompt && draft.samples.empty());
    result.drafts.push_back(std::move(draft));
  }
  return result;
}

}  // namespace

std::optional<std::string_view> ClaudeTranscript::promptText(object row, std::string& buffer) {
  return tq::promptText(RowFields(row), buffer);
}

ParsedFile ClaudeTranscript::parse(std::string_view data, std::string_view fallbackID, bool padded) {
  Transcript transcript(data, padded);
  return Parser(transcript, fallbackID).run();
}

}  // namespace tq
