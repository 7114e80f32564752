#include "core/logs/claude_transcript.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/logs/object_members.h"
#include "core/logs/transcript.h"
#include "core/records/tokens.h"
#include "core/support/chunked_list.h"
#include "core/support/flat_map.h"
#include "core/support/interner.h"
#include "core/support/text.h"

// Implementation details: the first pass runs as the Transcript adds each
// row, while the row is still in the cache, and reads each row exactly once,
// in one walk over its members (rows have a dozen members, and a lookup
// compares keys from the first on). It keeps what the second pass needs with
// every text interned, so the second pass never touches a row again: on a
// large file the rows are out of the cache by then, and following parent
// links through views into them cost more than parsing. Tables are open
// addressing over plain arrays, so no row costs an allocation of its own
// beyond what its draft keeps.

namespace tq {

namespace {

using simdjson::dom::element;
using simdjson::dom::object;

constexpr std::string_view kAgentPrefix = "agent-";
// Custom slash commands are echoed as markup that starts with this tag.
constexpr std::string_view kCommandMessage = "<command-message>";

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// JSON true only; the number 1 or a text do not hide a row.
bool isBooleanTrue(element value) {
  bool b = false;
  return !value.get_bool().get(b) && b;
}

// The members a row is read for, in the order of kRowKeyList.
enum RowKey : size_t {
  kType, kUuid, kSessionID, kAgentID, kRequestID, kSourceTool, kParentUuid, kLogicalParent,
  kSideChain, kMeta, kCompactSummary, kToolUseResult, kMessage, kCwd, kGitBranch,
};
constexpr std::string_view kRowKeyList[] = {
    "type",       "uuid",        "sessionId", "agentId",          "requestId",     "sourceToolAssistantUUID",
    "parentUuid", "logicalParentUuid", "isSidechain", "isMeta", "isCompactSummary", "toolUseResult",
    "message",    "cwd",         "gitBranch",
};
constexpr KeySet kRowKeys(kRowKeyList);

enum MessageKey : size_t { kModel, kUsage, kMessageID };
constexpr std::string_view kMessageKeyList[] = {"model", "usage", "id"};
constexpr KeySet kMessageKeys(kMessageKeyList);

enum UsageKey : size_t { kInput, kOutput, kCacheRead, kCacheCreation, kLifetimes };
constexpr std::string_view kUsageKeyList[] = {
    "input_tokens", "output_tokens", "cache_read_input_tokens", "cache_creation_input_tokens", "cache_creation",
};
constexpr KeySet kUsageKeys(kUsageKeyList);

// The members of a row the parser reads, as the lookups would read them.
struct RowFields {
  std::optional<std::string_view> type, uuid, sessionID, agentID, requestID;
  std::optional<std::string_view> sourceToolAssistantUUID, parentUuid, logicalParentUuid;
  std::optional<std::string_view> cwd, gitBranch;
  bool hasParentUuid = false;  // null counts: the row says it has no parent
  bool sideChain = false;      // flag semantics
  bool sideChainTrue = false, metaTrue = false, compactSummaryTrue = false;  // JSON true only
  bool hasToolUseResult = false;
  std::optional<object> toolUseResult;
  std::optional<object> message;

  explicit RowFields(object row) {
    forFirstMembers(row, kRowKeys, [this](size_t k, element value) {
      switch (k) {
        case kType: type = lookup::text(value); break;
        case kUuid: uuid = lookup::text(value); break;
        case kSessionID: sessionID = lookup::text(value); break;
        case kAgentID: agentID = lookup::text(value); break;
        case kRequestID: requestID = lookup::text(value); break;
        case kSourceTool: sourceToolAssistantUUID = lookup::text(value); break;
        case kParentUuid:
          hasParentUuid = true;
          parentUuid = lookup::text(value);
          break;
        case kLogicalParent: logicalParentUuid = lookup::text(value); break;
        case kSideChain:
          sideChain = lookup::flag(value);
          sideChainTrue = isBooleanTrue(value);
          break;
        case kMeta: metaTrue = isBooleanTrue(value); break;
        case kCompactSummary: compactSummaryTrue = isBooleanTrue(value); break;
        case kToolUseResult:
          hasToolUseResult = true;
          toolUseResult = lookup::object(value);
          break;
        case kMessage: message = lookup::object(value); break;
        case kCwd: cwd = lookup::text(value); break;
        case kGitBranch: gitBranch = lookup::text(value); break;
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

  // The parent reference is the compacted row, named only logically.
  bool parentIsLogical() const { return !sourceToolAssistantUUID && !parentUuid && logicalParentUuid; }
};

// The text between the first `open` in `text` and the next `close` after it.
std::optional<std::string_view> between(std::string_view text, std::string_view open, std::string_view close) {
  const size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t from = start + open.size();
  const size_t end = text.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(from, end - from);
}

// A custom slash command as the user typed it: "/name args", or "/name".
// `name` and `args` may view `buffer`, so the command is built apart first.
std::string_view slashCommand(std::string_view name, std::optional<std::string_view> args, std::string& buffer) {
  std::string command(text::trimWhitespace(name));
  const std::string_view arguments = text::trimWhitespace(args.value_or(std::string_view()));
  if (!arguments.empty()) command.append(" ").append(arguments);
  buffer = std::move(command);
  return text::trimWhitespace(buffer);
}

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
  // "[Request interrupted by user]" and its "for tool use" form are written
  // by the client when the user stops a reply; the work goes on under the
  // prompt that was interrupted.
  for (std::string_view marker : {"<local-command-", "<command-name>", "<system-reminder>", "<task-notification>",
                                  "<bash-", "[Request interrupted by user"}) {
    if (startsWith(text, marker)) return std::nullopt;
  }
  if (startsWith(text, kCommandMessage)) {
    if (std::optional<std::string_view> name = between(text, "<command-name>", "</command-name>")) {
      return slashCommand(*name, between(text, "<command-args>", "</command-args>"), buffer);
    }
  }
  return text;
}

// Where a sample's identity comes from; ids of different kinds never match.
enum class SampleKind : uint8_t { message, request, anonymous };

// A sample within one draft: its id is "claude:" + the kind's prefix + the
// interned text, so equal keys mean equal sample ids.
struct SampleKey {
  const Draft* draft = nullptr;
  SampleKind kind = SampleKind::message;
  uint32_t text = 0;

  bool operator==(const SampleKey&) const = default;
};

struct SampleKeyHash {
  size_t operator()(const SampleKey& k) const {
    uint64_t h = reinterpret_cast<uintptr_t>(k.draft) * 0x9e3779b97f4a7c15ULL;
    h ^= (static_cast<uint64_t>(k.text) << 2 | static_cast<uint64_t>(k.kind)) * 0xc2b2ae3d27d4eb4fULL;
    return static_cast<size_t>(h ^ (h >> 29));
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
      case kInput: input = lookup::count(value); break;
      case kOutput: output = lookup::count(value); break;
      case kCacheRead: cacheRead = lookup::count(value).value_or(0); break;
      case kCacheCreation: cacheCreation = lookup::count(value).value_or(0); break;
      case kLifetimes:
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

// What the second pass needs of a row, read during the first while the row
// is at hand; texts are interned.
struct Pending {
  uint32_t parent = Interner::kNone;         // RowFields::parentReference
  uint32_t launchedAgent = Interner::kNone;  // "agentId" of the row's "toolUseResult"
  Draft* active = nullptr;                   // the latest prompt at or before the row

  // The row's model call, when it is one.
  bool hasCall = false;
  bool sideChain = false;
  bool hasParentUuid = false;
  bool logicalParent = false;  // RowFields::parentIsLogical
  uint32_t model = Interner::kNone, messageID = Interner::kNone, requestID = Interner::kNone;
  uint32_t uuid = Interner::kNone, agentID = Interner::kNone;
  int64_t index = 0;
  Instant date = 0;
  Usage usage;
};

// One file's parse. The first pass runs row by row as the Transcript adds
// them (see add); the second works from what the first kept (see finish).
class Parser {
 public:
  explicit Parser(std::string_view fallbackID);

  void add(const Transcript::Row& row);
  ParsedFile finish(int64_t malformed);

 private:
  void noteSession(const RowFields& fields);
  Draft* findDraft(std::string_view key);
  Draft* draftFor(std::string_view key, Instant date);
  // The workplace a row names, sharing the last one's block when equal.
  const Workplace& workplace(const RowFields& fields);
  // Where the call row at `index` was made: usage no prompt owns keeps the
  // folder and branch of its own rows.
  const Workplace& placeOfCall(int64_t index) const;
  void name(Draft& draft, std::string_view key);
  Draft* owner(uint32_t start, bool* approximate = nullptr);
  void setOwner(uint32_t uuid, Draft* draft, bool approximate);
  bool holds(uint32_t uuid) const { return uuid < held_.size() && held_[uuid]; }
  void noteStandIn(const RowFields& fields, uint32_t uuid);
  void resolveStandIns();
  bool readCall(const Transcript::Row& row, const RowFields& fields, Pending& out);
  void visit(const Transcript::Row& row, const RowFields& fields);
  void passTwo();
  void addUsage(const Pending& call);
  void linkAgents();

  std::string_view fallbackID_;
  bool isAgentFile_ = false;
  uint32_t agentSuffix_ = Interner::kNone;

  // Every id names the session, which is known from the first user row, or
  // failing that the first row that names one (usually among the first few
  // rows). Drafts are found by their id without the "claude:<session>:"
  // prefix, their key, and drafts made before the session is known are
  // named when it is.
  bool sessionKnown_ = false;
  bool sawUser_ = false;
  std::optional<std::string> firstUserSession_, firstSession_;
  std::string sessionID_;
  RepeatedText session_;  // sessionID_, shared by the drafts
  Workplace workplace_;  // the latest row's, shared until a row names another
  // The workplace of call rows from each row index on, kept where it changes.
  std::vector<std::pair<int64_t, Workplace>> callPlaces_;

  Interner texts_;
  std::deque<Draft> drafts_;  // a deque never moves them: the maps hold their addresses
  std::deque<std::string> keys_;  // drafts_[i]'s key, which draftsByKey_ views
  ViewMap<Draft*> draftsByKey_;
  std::vector<uint32_t> parents_;  // by interned uuid: the interned uuid it continues
  // By interned uuid: the prompt draft it belongs to, null while unknown.
  // Walks record every uuid they resolve, so no uuid is walked through
  // twice; &walking_ marks the uuids of the walk under way (which is how a
  // cycle shows) and &noOwner_ those that lead to no prompt.
  std::vector<Draft*> owners_;
  std::vector<uint8_t> ownerApproximate_;  // by interned uuid: its owner was found by position
  Draft walking_, noOwner_;
  std::vector<uint8_t> held_;  // by interned id: some row of the file has this uuid

  // Rows whose owner is found by position rather than by their parent: a
  // compaction boundary whose compacted row is not in the file, and the
  // first row of a side chain written into the main file (sub-agents of
  // early Claude Code versions, which name no agent). Resolved before the
  // second pass walks through them.
  struct StandIn {
    uint32_t uuid = Interner::kNone;
    uint32_t compacted = Interner::kNone;  // the boundary's logical parent
    uint32_t mainBefore = Interner::kNone;  // a side chain's last main row before it
    Draft* active = nullptr;                // the latest prompt at or before the row
  };
  std::vector<StandIn> standIns_;
  uint32_t lastMainRow_ = Interner::kNone;  // uuid of the latest row not in a side chain
  Draft* current_ = nullptr;      // the latest prompt so far
  ChunkedList<Pending> pending_;  // in row order
  FlatMap<uint32_t, size_t, std::hash<uint32_t>> agentIndex_;     // interned agent id to agentOwners_
  struct AgentOwner {
    uint32_t agentID = Interner::kNone;
    Draft* launcher = nullptr;
    bool approximate = false;  // the launch was tied to its prompt by position
  };
  std::vector<AgentOwner> agentOwners_;  // in order of first launch
  FlatMap<SampleKey, size_t, SampleKeyHash> sampleIndex_;

  std::string key_;  // reused to build draft keys
  std::string idText_;  // reused to build sample ids
  std::string promptBuffer_;
  std::vector<uint32_t> walk_;
};

Parser::Parser(std::string_view fallbackID) : fallbackID_(fallbackID) {
  isAgentFile_ = startsWith(fallbackID_, kAgentPrefix);
  if (isAgentFile_) agentSuffix_ = texts_.intern(fallbackID_.substr(kAgentPrefix.size()));
}

void Parser::noteSession(const RowFields& fields) {
  if (!firstSession_ && fields.sessionID) firstSession_ = std::string(*fields.sessionID);
  if (!sawUser_ && fields.type == "user") {
    sawUser_ = true;
    if (fields.sessionID) firstUserSession_ = std::string(*fields.sessionID);
  }
  if (sawUser_ && (firstUserSession_ || firstSession_)) {
    sessionID_ = firstUserSession_ ? *firstUserSession_ : *firstSession_;
    sessionKnown_ = true;
  }
}

void Parser::add(const Transcript::Row& row) {
  const RowFields fields(row.value);
  if (!sessionKnown_) noteSession(fields);
  visit(row, fields);
}

Draft* Parser::findDraft(std::string_view key) {
  Draft** found = draftsByKey_.find(key);
  return found ? *found : nullptr;
}

Draft* Parser::draftFor(std::string_view key, Instant date) {
  if (Draft* existing = findDraft(key)) return existing;
  Draft& draft = drafts_.emplace_back();
  const std::string& kept = keys_.emplace_back(key);
  if (sessionKnown_) name(draft, kept);
  draft.date = date;
  draftsByKey_.tryEmplace(kept, &draft);
  return &draft;
}

void Parser::name(Draft& draft, std::string_view key) {
  std::string id;
  id.reserve(8 + sessionID_.size() + key.size());
  id.append("claude:").append(sessionID_).append(":").append(key);
  draft.id = id;
  if (session_ != sessionID_) session_ = RepeatedText(sessionID_);
  draft.sessionID = session_;
  if (draft.prompt && !draft.linkKey) draft.linkKey = draft.id;
}

Draft* Parser::owner(uint32_t start, bool* approximate) {
  if (approximate) *approximate = false;
  if (start == Interner::kNone) return nullptr;
  if (owners_.size() < texts_.size()) {
    owners_.resize(texts_.size(), nullptr);
    ownerApproximate_.resize(texts_.size(), 0);
  }
  walk_.clear();
  Draft* result = &noOwner_;
  uint8_t byPosition = 0;
  uint32_t uuid = start;
  while (true) {
    Draft* known = owners_[uuid];
    if (known) {
      if (known != &walking_) {
        result = known;
        byPosition = ownerApproximate_[uuid];
      }
      break;
    }
    owners_[uuid] = &walking_;
    walk_.push_back(uuid);
    if (uuid >= parents_.size() || parents_[uuid] == Interner::kNone) break;
    uuid = parents_[uuid];
  }
  for (uint32_t visited : walk_) {
    owners_[visited] = result;
    ownerApproximate_[visited] = byPosition;
  }
  if (result == &noOwner_) return nullptr;
  if (approximate) *approximate = byPosition;
  return result;
}

void Parser::setOwner(uint32_t uuid, Draft* draft, bool approximate) {
  if (owners_.size() <= uuid) {
    owners_.resize(texts_.size(), nullptr);
    ownerApproximate_.resize(texts_.size(), 0);
  }
  owners_[uuid] = draft;
  ownerApproximate_[uuid] = approximate;
}

void Parser::noteStandIn(const RowFields& fields, uint32_t uuid) {
  if (held_.size() <= uuid) held_.resize(texts_.size(), 0);
  held_[uuid] = 1;
  if (!fields.sideChain) {
    lastMainRow_ = uuid;
    // Whether the compacted row is in the file is known only at its end.
    if (fields.parentIsLogical() && *fields.logicalParentUuid != *fields.uuid) {
      standIns_.push_back(StandIn{uuid, texts_.intern(*fields.logicalParentUuid), Interner::kNone, current_});
    }
  } else if (fields.type == "user" && !fields.parentReference() && !fields.agentID) {
    standIns_.push_back(StandIn{uuid, Interner::kNone, lastMainRow_, current_});
  }
}

// In row order, so that a side chain's main row before it may itself lead
// through an earlier stand-in. A stand-in never replaces a prompt.
void Parser::resolveStandIns() {
  for (const StandIn& s : standIns_) {
    Draft* draft = nullptr;
    if (s.compacted != Interner::kNone) {
      if (holds(s.compacted)) continue;
      draft = s.active;
    } else {
      draft = owner(s.mainBefore);
      if (!draft) draft = s.active;
    }
    if (!draft) continue;
    Draft* known = s.uuid < owners_.size() ? owners_[s.uuid] : nullptr;
    if (known && known != &noOwner_) continue;
    setOwner(s.uuid, draft, true);
  }
}

// Fills in the call of an assistant row; false when the row carries no
// usable usage.
bool Parser::readCall(const Transcript::Row& row, const RowFields& fields, Pending& out) {
  std::optional<std::string_view> model, messageID;
  std::optional<object> usageObject;
  forFirstMembers(*fields.message, kMessageKeys, [&](size_t k, element value) {
    switch (k) {
      case kModel: model = lookup::text(value); break;
      case kUsage: usageObject = lookup::object(value); break;
      case kMessageID: messageID = lookup::text(value); break;
    }
  });
  // Placeholder messages the client writes itself, not model calls.
  if (model == "<synthetic>") return false;
  if (!usageObject) return false;
  std::optional<Usage> usage = readUsage(*usageObject);
  if (!usage) return false;
  out.hasCall = true;
  out.model = texts_.intern(model);
  out.messageID = texts_.intern(messageID);
  out.requestID = texts_.intern(fields.requestID);
  out.uuid = texts_.intern(fields.uuid);
  out.agentID = texts_.intern(fields.agentID);
  out.sideChain = fields.sideChain;
  out.hasParentUuid = fields.hasParentUuid;
  out.logicalParent = fields.parentIsLogical();
  out.index = row.index;
  out.date = row.date;
  out.usage = *usage;
  return true;
}

const Workplace& Parser::workplace(const RowFields& fields) {
  const std::string_view folder = fields.cwd.value_or(std::string_view());
  const std::string_view branch = fields.gitBranch.value_or(std::string_view());
  if (workplace_.folder() != folder || workplace_.branch() != branch) workplace_ = Workplace(folder, branch);
  return workplace_;
}

void Parser::visit(const Transcript::Row& row, const RowFields& fields) {
  const std::optional<std::string_view> parent = fields.parentReference();
  const uint32_t uuid = texts_.intern(fields.uuid);
  if (uuid != Interner::kNone && parent && *parent != *fields.uuid) {
    const uint32_t parentID = texts_.intern(*parent);
    if (parents_.size() <= uuid) parents_.resize(texts_.size(), Interner::kNone);
    parents_[uuid] = parentID;
  }
  if (!isAgentFile_) {
    if (auto prompt = promptText(fields, promptBuffer_)) {
      if (fields.uuid) {
        key_.assign(*fields.uuid);
      } else {
        key_.assign("prompt-").append(std::to_string(row.index));
      }
      Draft* draft = draftFor(key_, row.date);
      if (!draft->prompt) {
        draft->workplace = workplace(fields);
      }
      draft->setPrompt(*prompt, row.date);
      if (!draft->linkKey && !draft->id.empty()) draft->linkKey = draft->id;
      draft->approximate = !fields.uuid;
      if (uuid != Interner::kNone) setOwner(uuid, draft, false);
      current_ = draft;
    }
    if (uuid != Interner::kNone) noteStandIn(fields, uuid);
  }

  Pending pending;
  if (fields.toolUseResult) pending.launchedAgent = texts_.intern(lookup::text(*fields.toolUseResult, "agentId"));
  if (fields.type == "assistant" && fields.message) readCall(row, fields, pending);
  if (pending.launchedAgent != Interner::kNone || pending.hasCall) {
    pending.parent = texts_.intern(parent);
    pending.active = current_;
    pending_.push_back(pending);
    if (pending.hasCall) {
      const Workplace& place = workplace(fields);
      if (callPlaces_.empty() || callPlaces_.back().second != place) callPlaces_.emplace_back(row.index, place);
    }
  }
}

const Workplace& Parser::placeOfCall(int64_t index) const {
  static const Workplace kNowhere;
  auto after = std::upper_bound(callPlaces_.begin(), callPlaces_.end(), index,
                                [](int64_t at, const auto& entry) { return at < entry.first; });
  return after == callPlaces_.begin() ? kNowhere : std::prev(after)->second;
}

void Parser::addUsage(const Pending& call) {
  SampleKind kind;
  uint32_t rawID;
  if (call.messageID != Interner::kNone) {
    kind = SampleKind::message;
    rawID = call.messageID;
  } else if (call.requestID != Interner::kNone) {
    kind = SampleKind::request;
    rawID = call.requestID;
  } else {
    kind = SampleKind::anonymous;
    if (call.uuid != Interner::kNone) {
      rawID = call.uuid;
    } else {
      const std::string byIndex = std::string(fallbackID_) + ":" + std::to_string(call.index);
      rawID = texts_.intern(std::string_view(byIndex));
    }
  }
  const std::string_view prefix = kind == SampleKind::message   ? "message:"
                                  : kind == SampleKind::request ? "request:"
                                                                : "anonymous:";
  const std::string_view rawText = texts_.text(rawID);

  const bool sideChain = isAgentFile_ || call.sideChain;
  uint32_t agentID = call.agentID;
  if (agentID == Interner::kNone && isAgentFile_) agentID = agentSuffix_;

  bool byPosition = false;
  Draft* draft = owner(call.parent, &byPosition);
  if (!draft && agentID != Interner::kNone) {
    if (size_t* index = agentIndex_.find(agentID)) {
      draft = agentOwners_[*index].launcher;
      byPosition = agentOwners_[*index].approximate;
    }
  }
  // A row whose only parent is a compacted row the file no longer holds is
  // placed as if it had no parent at all.
  const bool parentless = !call.hasParentUuid || (call.logicalParent && !holds(call.parent));
  if (!draft && !sideChain && parentless) {
    draft = call.active;
    byPosition = draft != nullptr;
  }
  if (!draft) {
    key_.assign("unattributed:").append(prefix);
    if (kind == SampleKind::anonymous) key_.append(sessionID_).append(":");
    key_.append(rawText);
    draft = draftFor(key_, call.date);
    if (draft->workplace.empty()) draft->workplace = placeOfCall(call.index);
  }
  if (byPosition) draft->approximate = true;
  if (!draft->prompt && agentID != Interner::kNone) {
    // Every row of a sub-agent's file lands here: compare before assigning
    // so the key is built once per draft, not once per row.
    key_.assign("claude:").append(sessionID_).append(":agent:").append(texts_.text(agentID));
    if (draft->parentKey != key_) draft->parentKey = key_;
  }

  auto [index, inserted] = sampleIndex_.tryEmplace(SampleKey{draft, kind, rawID}, draft->samples.size());
  Sample* sample;
  if (inserted) {
    sample = &draft->samples.emplace_back();
    idText_.assign("claude:").append(prefix);
    if (kind == SampleKind::anonymous) idText_.append(sessionID_).append(":");
    idText_.append(rawText);
    sample->id = CompactText(idText_);
  } else {
    // Streamed rows of one message repeat its usage with a growing output
    // count; the fullest one stands for the call, the later one on a tie.
    sample = &draft->samples[*index];
    if (call.usage.tokens.output < sample->tokens.output) return;
  }
  if (call.model == Interner::kNone) {
    sample->model.reset();
  } else if (sample->model != texts_.text(call.model)) {
    sample->model = SharedText(texts_.text(call.model));
  }
  sample->tokens = call.usage.tokens;
  sample->estimated = call.messageID == Interner::kNone && call.requestID == Interner::kNone;
  sample->hourCacheWrite = call.usage.hourCacheWrite;
  sample->cacheDurationUnknown = call.usage.cacheDurationUnknown;
  sample->observedAt = call.date;
}

void Parser::passTwo() {
  resolveStandIns();
  pending_.drain([this](const Pending& row) {
    if (row.launchedAgent != Interner::kNone) {
      bool approximate = false;
      if (Draft* launcher = owner(row.parent, &approximate)) {
        auto [index, inserted] = agentIndex_.tryEmplace(row.launchedAgent, agentOwners_.size());
        if (inserted) {
          agentOwners_.push_back(AgentOwner{row.launchedAgent, launcher, approximate});
        } else {
          agentOwners_[*index].launcher = launcher;
          agentOwners_[*index].approximate = approximate;
        }
      }
    }
    if (row.hasCall) addUsage(row);
  });
}

void Parser::linkAgents() {
  for (const AgentOwner& agent : agentOwners_) {
    key_.assign("agent:").append(texts_.text(agent.agentID));
    std::string launcherID(agent.launcher->id.view());
    const Instant launcherDate = agent.launcher->date;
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

ParsedFile Parser::finish(int64_t malformed) {
  if (!sessionKnown_) {
    sessionID_ = firstUserSession_ ? *firstUserSession_ : firstSession_ ? *firstSession_ : std::string(fallbackID_);
    sessionKnown_ = true;
  }
  for (size_t i = 0; i < drafts_.size(); ++i) {
    if (drafts_[i].id.empty()) name(drafts_[i], keys_[i]);
  }
  passTwo();
  linkAgents();

  ParsedFile result;
  result.malformed = malformed;
  result.drafts.reserve(drafts_.size());
  for (Draft& draft : drafts_) {
    draft.incomplete = malformed > 0 || (draft.prompt && draft.samples.empty());
    result.drafts.push_back(std::move(draft));
  }
  return result;
}

}  // namespace

std::optional<std::string_view> ClaudeTranscript::promptText(object row, std::string& buffer) {
  return tq::promptText(RowFields(row), buffer);
}

ParsedFile ClaudeTranscript::parse(LineReader& lines, std::string_view fallbackID) {
  Parser parser(fallbackID);
  Transcript transcript(lines);
  Transcript::Row row;
  while (transcript.next(row)) parser.add(row);
  return parser.finish(transcript.malformed());
}

ParsedFile ClaudeTranscript::parse(std::string_view data, std::string_view fallbackID) {
  MemorySource source(data);
  LineReader lines(source);
  return parse(lines, fallbackID);
}

}  // namespace tq
