#include "core/logs/codex_transcript.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/logs/object_members.h"
#include "core/logs/transcript.h"
#include "core/support/interner.h"
#include "core/support/text_pool.h"

// Implementation details: after the session row, a Codex log is read in one
// pass over its rows. Turns live in a deque in the order they were first
// named and are found through a key index, so a turn that changes its key (a
// provisional prompt turn receiving its real id) keeps its place and is not
// copied. Turn keys, aliases and client ids are compared byte for byte: they
// are identifiers the assistant writes in ASCII. The busiest rows (token
// counts, usage records) are read a field set at a time (Fields) rather than
// a look-up per key; that is most of what the parser adds to the cost of
// decoding the lines.

namespace tq {

namespace {

using simdjson::dom::object;

constexpr std::string_view kCodex = "codex:";
constexpr std::string_view kFilesMentioned = "# Files mentioned by the user:";
constexpr std::string_view kIdeContext = "# Context from my IDE setup:";
constexpr std::string_view kRequest = "\n## My request:";
constexpr std::string_view kRequestForCodex = "\n## My request for Codex:";
constexpr std::string_view kQuestionReply = "<send_user_message_question_reply>";

// Seconds a reading may precede the start of a turn and still count as the
// quota at its start.
constexpr double kBaselineWindow = 60;

struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class Value>
using KeyMap = std::unordered_map<std::string, Value, KeyHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, KeyHash, std::equal_to<>>;

std::string concat(std::string_view a, std::string_view b) {
  std::string s;
  s.reserve(a.size() + b.size());
  s.append(a).append(b);
  return s;
}

std::optional<std::string> owned(std::optional<std::string_view> s) {
  if (!s) return std::nullopt;
  return std::string(*s);
}

// Any JSON number (booleans are not) that is finite and not negative.
std::optional<double> nonNegativeNumber(simdjson::dom::element e) {
  double v;
  switch (e.type()) {
    case simdjson::dom::element_type::INT64: v = static_cast<double>(e.get_int64().value_unsafe()); break;
    case simdjson::dom::element_type::UINT64: v = static_cast<double>(e.get_uint64().value_unsafe()); break;
    case simdjson::dom::element_type::DOUBLE: v = e.get_double().value_unsafe(); break;
    default: return std::nullopt;
  }
  if (!std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

// The keys read from every event, from every usage record, from token
// counts and from rate limits, each set in one walk (see Fields).
namespace event_key {
enum { type, turnID, rootTurnID, rateLimits, info };
constexpr std::string_view list[] = {"type", "turn_id", "root_turn_id", "rate_limits", "info"};
constexpr KeySet keys(list);
}  // namespace event_key
namespace record_key {
enum { turnID, responseID, usage, threadID, rootTurnID };
constexpr std::string_view list[] = {"turn_id", "response_id", "usage", "thread_id", "root_turn_id"};
constexpr KeySet keys(list);
}  // namespace record_key
namespace info_key {
enum { total, last };
constexpr std::string_view list[] = {"total_token_usage", "last_token_usage"};
constexpr KeySet keys(list);
}  // namespace info_key
namespace limits_key {
enum { primary, limitID };
constexpr std::string_view list[] = {"primary", "limit_id"};
constexpr KeySet keys(list);
}  // namespace limits_key
namespace window_key {
enum { minutes, resetsAt, usedPercent };
constexpr std::string_view list[] = {"window_minutes", "resets_at", "used_percent"};
constexpr KeySet keys(list);
}  // namespace window_key
namespace usage_key {
enum { input, output, cached, cacheWrite, reasoning, total };
constexpr std::string_view list[] = {"input_tokens",            "output_tokens", "cached_input_tokens",
                                     "cache_write_input_tokens", "reasoning_output_tokens", "total_tokens"};
constexpr KeySet keys(list);
}  // namespace usage_key

using EventFields = Fields<std::size(event_key::list)>;

// A model call as a turn keeps it until the turn is final: its sample
// without the texts, which the parser keeps (see CallTexts). A file of a
// million calls holds every one of them until its end.
struct Call {
  Tokens tokens;
  Instant observedAt = 0;
  int64_t row = 0;                              // a counter's row index, which names it
  TextPool::Handle response = TextPool::kNone;  // a record's response id
  uint32_t model = Interner::kNone;             // none: no model named
  bool estimated = false;
};

// A turn's records in response-id order, the last record of an id standing
// for it (ids equal in text order are one id). Their sample ids differ from
// the response ids only by a prefix ending in a colon, with which nothing
// composes, so the two sort and group alike.
std::vector<const Call*> distinctRecords(const std::vector<Call>& calls, const TextPool& responses) {
  std::vector<const Call*> sorted;
  sorted.reserve(calls.size());
  for (const Call& call : calls) sorted.push_back(&call);
  std::stable_sort(sorted.begin(), sorted.end(), [&](const Call* a, const Call* b) {
    return text::less(responses.text(a->response), responses.text(b->response));
  });
  size_t kept = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i + 1 < sorted.size() &&
        text::compare(responses.text(sorted[i + 1]->response), responses.text(sorted[i]->response)) == 0) {
      continue;
    }
    sorted[kept++] = sorted[i];
  }
  sorted.resize(kept);
  return sorted;
}

// What turns a Call into its Sample, and a Turn into its Draft: the texts
// the parser kept, and the session.
struct CallTexts {
  const Interner& texts;      // model names and limit ids
  const TextPool& responses;  // response ids: nearly all differ, so they are kept without a lookup
  std::string_view sessionID;
  std::string_view counterPrefix;  // "codex:<session>:counter-"
  RepeatedText session;            // sessionID, shared by every draft
  Workplace workplace;             // the session's, shared likewise

  Sample sample(const Call& call, std::string id) const {
    Sample sample;
    sample.id = std::move(id);
    if (call.model != Interner::kNone) sample.model = SharedText(texts.text(call.model));
    sample.tokens = call.tokens;
    sample.estimated = call.estimated;
    sample.observedAt = call.observedAt;
    return sample;
  }
  Sample counter(const Call& call) const {
    std::string id(counterPrefix);
    id.append(std::to_string(call.row));
    return sample(call, std::move(id));
  }
  // The records' samples in id order, the last record of an id standing
  // for it (ids equal in text order are one id).
  std::vector<Sample> records(const std::vector<Call>& calls) const {
    const std::vector<const Call*> distinct = distinctRecords(calls, responses);
    std::vector<Sample> samples;
    samples.reserve(distinct.size());
    for (const Call* call : distinct) {
      samples.push_back(sample(*call, concat("codex:response:", responses.text(call->response))));
    }
    return samples;
  }
};

// A rate-limit reading as a turn keeps it, its limit id interned.
struct HeldReading {
  uint32_t limit = Interner::kNone;  // none: no reading
  int64_t reset = 0;
  int64_t minutes = 0;
  double used = 0;
  Instant date = 0;

  explicit operator bool() const { return limit != Interner::kNone; }
};

// The working record of one turn while a file is parsed. It holds the
// fields of its draft, each text in one word; the draft's own strings are
// made when the turn is final, so that what outlasts the parse is
// allocated after most of what does not, instead of among it.
struct Turn {
  CompactText id;         // the draft's id
  CompactText prompt;     // with hasPrompt
  CompactText linkKey;    // empty: none (a key is never empty)
  CompactText parentKey;  // empty: none
  Instant date = 0;
  uint32_t model = Interner::kNone;  // named by the turn's context row
  bool hasPrompt = false;
  bool approximate = false;
  bool incomplete = false;
  bool closed = false;       // an end event was seen
  bool contextSeen = false;  // a "turn_context" row was seen
  bool settled = false;      // one list of calls was let go (see settle)
  std::vector<Call> counters;  // usage the running counters showed, in row order
  std::vector<Call> records;   // exact per-response usage, as logged
  HeldReading baselineLimit;   // quota when the turn started
  HeldReading lastLimit;       // latest quota during the turn

  // As Draft::setPrompt.
  void setPrompt(std::string_view text, Instant at) {
    if (hasPrompt) return;
    hasPrompt = true;
    date = at;
    prompt = CompactText(promptExcerpt(text));
  }
  // Names the turn by CodexTranscript::linkKeys.
  void link(std::string_view turnID, std::optional<std::string_view> rootID) {
    auto [link, parent] = CodexTranscript::linkKeys(turnID, rootID);
    linkKey = CompactText(link);
    if (parent) parentKey = CompactText(*parent);
  }

  // The turn's final draft: per-response records win over counter samples
  // when they account for at least as much usage; completeness and the
  // quota change are decided here.
  Draft finalized(const CallTexts& texts) &&;

  // Decides now which of the two lists finalized() would use, and lets the
  // other one go; true when there was one to let go. The draft takes the
  // mark the comparison leaves, so finalized() later gives the same draft
  // as long as no call is added meanwhile.
  bool settle(const TextPool& responses);
};


class Parser {
 public:
  // With `settles`, a turn lets go of the list of calls it will not use as
  // soon as a later turn starts (see Turn::settle). Turns follow one another,
  // so a settled turn nearly never hears of a call again; when one does, the
  // parse stops and reports itself unsettled(), and the caller reads the
  // file again with a parser that keeps both lists to the end.
  Parser(std::string_view fallbackID, size_t heldLimit, bool settles)
      : sessionID_(fallbackID), heldLimit_(heldLimit), settles_(settles) {}

  bool unsettled() const { return unsettled_; }

  // Reads the rows of `lines`. The session row names the session every
  // draft belongs to; it is nearly always the first row, and rows of the
  // kinds the parser reads wait as text until it comes. Should they pass
  // the held limit, the rest is only searched for the session row and the whole
  // stream is read again once it is known.
  ParsedFile run(LineReader& lines) {
    Transcript transcript(lines);
    Transcript::Row row;
    bool overflowed = false;
    while (!unsettled_ && transcript.next(row)) {
      if (sessionRead_) {
        process(row);
        continue;
      }
      std::optional<std::string_view> type = lookup::text(row.value, "type");
      if (type == "session_meta") {
        readSession(row);
        if (overflowed) break;
        hold(row);
        replayHeld(transcript);
      } else if (!overflowed && type && kindOf(*type)) {
        hold(row);
        overflowed = heldBytes_ > heldLimit_;
        if (overflowed) held_.clear();
      }
    }
    if (unsettled_) return {};  // the caller reads the file again
    if (!sessionRead_ && !overflowed) replayHeld(transcript);  // no session row: the fallback name stands
    if (overflowed) {
      sessionRead_ = true;
      if (!lines.restart().ok()) return {};
      Transcript again(lines);
      while (!unsettled_ && again.next(row)) process(row);
      if (unsettled_) return {};
      return finish(again.malformed());
    }
    return finish(transcript.malformed());
  }

 private:
  using Counter = CodexTranscript::Counter;
  using LimitReading = CodexTranscript::LimitReading;
  using UsageSource = CodexTranscript::UsageSource;

  enum class Kind { context, record, meta, event };
  static std::optional<Kind> kindOf(std::string_view type) {
    if (type == "event_msg") return Kind::event;
    if (type == "token_usage_record") return Kind::record;
    if (type == "turn_context") return Kind::context;
    if (type == "session_meta") return Kind::meta;
    return std::nullopt;
  }

  void process(const Transcript::Row& row) {
    std::optional<std::string_view> type = lookup::text(row.value, "type");
    if (!type) return;
    // Nothing before the dispatch has side effects, so rows of types the
    // parser never reads leave before any other lookup.
    std::optional<Kind> kind = kindOf(*type);
    if (!kind) return;
    std::optional<object> payload = lookup::object(row.value, "payload");
    if (!payload) return;
    if (*kind != Kind::meta && subagentStart_ > 0) {
      // A sub-agent's log starts with a copy of its parent's history.
      std::optional<int64_t> ordinal = lookup::count(row.value, "ordinal");
      if (ordinal && *ordinal < subagentStart_) return;
    }
    switch (*kind) {
      case Kind::context: onTurnContext(row, *payload); break;
      case Kind::record: onUsageRecord(row, *payload); break;
      case Kind::meta: metaModel_ = owned(lookup::text(*payload, "model")); break;
      case Kind::event: onEvent(row, *payload); break;
    }
  }

  // Rows before the session row, as text to decode again.
  struct HeldRow {
    int64_t index = 0;
    std::string line;  // followed by LineReader::kPadding spaces
  };

  void hold(const Transcript::Row& row) {
    HeldRow& held = held_.emplace_back();
    held.index = row.index;
    held.line.reserve(row.line.size() + LineReader::kPadding);
    held.line.append(row.line).append(LineReader::kPadding, ' ');
    heldBytes_ += held.line.size();
  }

  void replayHeld(Transcript& transcript) {
    sessionRead_ = true;
    Transcript::Row row;
    for (const HeldRow& held : held_) {
      const std::string_view line(held.line.data(), held.line.size() - LineReader::kPadding);
      if (transcript.decode(line, held.index, row)) process(row);
    }
    held_.clear();
    held_.shrink_to_fit();
  }

  void readSession(const Transcript::Row& row) {
    sessionRead_ = true;
    std::optional<object> payload = lookup::object(row.value, "payload");
    if (!payload) return;
    if (std::optional<std::string_view> id = lookup::text(*payload, "id")) {
      sessionID_ = *id;
      threadCheck_ = true;
    } else if (std::optional<std::string_view> session = lookup::text(*payload, "session_id")) {
      sessionID_ = *session;
    }
    std::optional<object> source = lookup::object(*payload, "source");
    isSubagent_ = (source && lookup::has(*source, "subagent")) ||
                  lookup::text(*payload, "thread_source") == "subagent";
    subagentStart_ = lookup::count(*payload, "subagent_history_start_ordinal").value_or(0);
    std::optional<object> git = lookup::object(*payload, "git");
    workplace_ = Workplace(lookup::text(*payload, "cwd").value_or(std::string_view()),
                           git ? lookup::text(*git, "branch").value_or(std::string_view()) : std::string_view());
  }

  // The turn key a row names: its turn id through the aliases, else the
  // turn in progress. Views state that later steps may change.
  std::optional<std::string_view> resolve(std::optional<std::string_view> raw) const {
    if (raw) {
      auto alias = aliases_.find(*raw);
      return alias != aliases_.end() ? std::string_view(alias->second) : *raw;
    }
    if (currentTurnID_) return std::string_view(*currentTurnID_);
    return std::nullopt;
  }

  std::string keyFor(std::string_view prefix, int64_t index) const {
    return concat(prefix, std::to_string(index));
  }

  // key_ = `id`, else `prefix` + the row index.
  void setKey(std::optional<std::string_view> id, std::string_view prefix, int64_t index) {
    if (id) {
      key_.assign(*id);
    } else {
      key_.assign(prefix).append(std::to_string(index));
    }
  }

  Turn newTurn(std::string_view key, Instant date) const {
    Turn turn;
    turn.id = CompactText(draftID(key));
    turn.date = date;
    return turn;
  }

  HeldReading held(const LimitReading& reading) {
    const uint32_t limit = texts_.intern(std::string_view(reading.id));
    return HeldReading{limit, reading.reset, reading.minutes, reading.used, reading.date};
  }

  std::string draftID(std::string_view key) const {
    std::string id;
    id.reserve(kCodex.size() + sessionID_.size() + 1 + key.size());
    id.append(kCodex).append(sessionID_).append(":").append(key);
    return id;
  }

  Turn* find(std::string_view key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &turns_[it->second];
  }

  size_t takeOrCreate(std::string_view key, Instant date) {
    auto it = index_.find(key);
    if (it != index_.end()) return it->second;
    append(key, newTurn(key, date));
    return turns_.size() - 1;
  }

  void store(std::string_view key, Turn turn) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      turns_[it->second] = std::move(turn);
      return;
    }
    append(key, std::move(turn));
  }

  // Turns follow one another: once a new one starts, the one before it has
  // nearly always seen its last call. It settles, and its lists give back
  // what their growth left unused (a late call for it grows them again).
  void append(std::string_view key, Turn turn) {
    if (!turns_.empty()) {
      Turn& previous = turns_.back();
      if (settles_) previous.settled = previous.settle(responses_) || previous.settled;
      previous.counters.shrink_to_fit();
      previous.records.shrink_to_fit();
    }
    turns_.push_back(std::move(turn));
    index_.emplace(std::string(key), turns_.size() - 1);
  }

  void onTurnContext(const Transcript::Row& row, object payload) {
    std::optional<std::string_view> raw = lookup::text(payload, "turn_id");
    std::optional<std::string_view> resolved = resolve(raw);
    setKey(resolved, "context-", row.index);

    size_t slot;
    auto it = index_.find(key_);
    auto current = currentTurnID_ ? index_.find(*currentTurnID_) : index_.end();
    if (it != index_.end()) {
      slot = it->second;
    } else if (raw && current != index_.end() && turns_[current->second].linkKey.empty() &&
               turns_[current->second].hasPrompt) {
      // The prompt arrived before its turn had an id; the turn takes the id
      // and keeps the prompt.
      slot = current->second;
      index_.erase(current);
      index_.emplace(key_, slot);
      turns_[slot].id = CompactText(draftID(*raw));
    } else {
      slot = takeOrCreate(key_, row.date);
    }

    Turn& turn = turns_[slot];
    turn.model = texts_.intern(lookup::text(payload, "model"));
    turn.contextSeen = true;
    if (raw && key_ == *raw) turn.link(*raw, lookup::text(payload, "root_turn_id"));
    currentTurnID_ = key_;
  }

  void onUsageRecord(const Transcript::Row& row, object payload) {
    const Fields<std::size(record_key::list)> fields(payload, record_key::keys);
    std::optional<std::string_view> raw = fields.text(record_key::turnID);
    if (!raw) return;
    std::optional<std::string_view> response = fields.text(record_key::responseID);
    if (!response) return;
    std::optional<Counter> counter = Counter::read(fields.nested(record_key::usage));
    if (!counter || counter->tokens.total() <= 0) return;
    if (threadCheck_) {
      std::optional<std::string_view> thread = fields.text(record_key::threadID);
      if (thread && *thread != sessionID_) return;
    }
    key_.assign(*resolve(raw));
    Turn& turn = turns_[takeOrCreate(key_, row.date)];
    if (key_ == *raw) turn.link(*raw, fields.text(record_key::rootTurnID));
    if (turn.settled) {
      unsettled_ = true;
      return;
    }

    Call& call = turn.records.emplace_back();
    call.response = responses_.add(*response);
    if (turn.model != Interner::kNone) {
      call.model = turn.model;
    } else if (currentTurnID_ == key_) {
      call.model = texts_.intern(metaModel_);
    }
    call.tokens = counter->tokens;
    call.observedAt = row.date;
  }

  void onEvent(const Transcript::Row& row, object payload) {
    const EventFields fields(payload, event_key::keys);
    std::optional<std::string_view> event = fields.text(event_key::type);
    if (!event) return;
    if (*event == "token_count") {
      onTokenCount(row, fields);
    } else if (*event == "turn_started" || *event == "task_started") {
      onTurnStarted(row, fields);
    } else if (*event == "turn_complete" || *event == "task_complete" || *event == "turn_aborted") {
      onTurnEnded(fields);
    } else if (*event == "user_message" || *event == "item_completed") {
      if (!isSubagent_) onUserMessage(row, payload, fields, *event == "user_message");
    }
  }

  void onTurnStarted(const Transcript::Row& row, const EventFields& fields) {
    std::optional<std::string_view> raw = fields.text(event_key::turnID);
    setKey(raw, "start-", row.index);
    Turn& turn = turns_[takeOrCreate(key_, row.date)];
    turn.link(key_, fields.text(event_key::rootTurnID));
    if (lastReading_) {
      double age = row.date - lastReading_->date;
      if (age >= 0 && age <= kBaselineWindow) turn.baselineLimit = held(*lastReading_);
    }
    turn.closed = false;
    if (raw) aliases_.insert_or_assign(std::string(*raw), key_);
    currentTurnID_ = key_;
  }

  void onTurnEnded(const EventFields& fields) {
    std::optional<std::string_view> raw = fields.text(event_key::turnID);
    std::optional<std::string_view> resolved = resolve(raw);
    if (resolved) {
      if (Turn* turn = find(*resolved)) turn->closed = true;
    }
    if (!raw || (currentTurnID_ && *currentTurnID_ == *resolved)) currentTurnID_.reset();
  }

  // The message text of a "user_message" event or a completed "UserMessage"
  // item, and its client id; none when the row holds no such message.
  bool readMessage(object payload, bool isUserMessage, std::string_view& message,
                   std::optional<std::string_view>& clientID) {
    if (isUserMessage) {
      message = lookup::text(payload, "message").value_or(std::string_view());
      clientID = lookup::text(payload, "client_id");
      return true;
    }
    std::optional<object> item = lookup::object(payload, "item");
    if (!item || lookup::text(*item, "type") != "UserMessage") return false;
    simdjson::dom::array content;
    if (item->at_key("content").get_array().get(content)) return false;
    // One text part, the usual case, is used where it lies; more are joined.
    size_t parts = 0;
    for (simdjson::dom::element element : content) {
      object part;
      if (element.get_object().get(part)) return false;
      if (lookup::text(part, "type") != "text") continue;
      std::optional<std::string_view> text = lookup::text(part, "text");
      if (!text) continue;
      if (parts == 0) {
        message = *text;
      } else {
        if (parts == 1) joined_.assign(message);
        joined_.append("\n").append(*text);
      }
      ++parts;
    }
    if (parts == 0) message = std::string_view();
    if (parts > 1) message = joined_;
    clientID = lookup::text(*item, "client_id");
    if (!clientID) clientID = lookup::text(*item, "id");
    return true;
  }

  void onUserMessage(const Transcript::Row& row, object payload, const EventFields& fields, bool isUserMessage) {
    std::string_view message;
    std::optional<std::string_view> clientID;
    if (!readMessage(payload, isUserMessage, message, clientID)) return;
    std::optional<std::string_view> prompt = CodexTranscript::promptText(message);
    if (!prompt) return;
    if (clientID) {
      // The same prompt is logged both as an event and as a completed item.
      if (seenClientIDs_.find(*clientID) != seenClientIDs_.end()) return;
      seenClientIDs_.emplace(*clientID);
    }

    std::optional<std::string_view> raw = fields.text(event_key::turnID);
    std::optional<std::string_view> resolved = resolve(raw);
    Turn* owner = resolved ? find(*resolved) : nullptr;
    if (owner && owner->hasPrompt) {
      // A second prompt inside one turn: which calls served which prompt is
      // no longer known, so both are approximate and the first one ends.
      key_ = clientID ? concat("prompt-", *clientID) : keyFor("prompt-", row.index);
      owner->closed = true;
      owner->approximate = true;
      Turn next = newTurn(key_, row.date);
      next.approximate = true;
      next.model = owner->model;
      next.contextSeen = owner->contextSeen;
      std::optional<std::string> aliasFrom;
      if (raw) {
        aliasFrom = std::string(*raw);
      } else if (!owner->linkKey.empty()) {
        std::string_view link = owner->linkKey;
        if (link.starts_with(kCodex)) link.remove_prefix(kCodex.size());
        aliasFrom = std::string(link);
      }
      const std::string previous(*resolved);
      store(key_, std::move(next));  // `owner` and `resolved` may dangle from here
      if (aliasFrom) aliases_.insert_or_assign(std::move(*aliasFrom), key_);
      // A third prompt of the turn arrives while the second is current: the
      // turn's id must lead to the newest prompt, or the next context row of
      // the turn would make the second one current again.
      for (auto& [from, to] : aliases_) {
        if (to == previous) to = key_;
      }
    } else {
      setKey(resolved ? resolved : clientID, "prompt-", row.index);
    }

    turns_[takeOrCreate(key_, row.date)].setPrompt(*prompt, row.date);
    currentTurnID_ = key_;
  }

  void onTokenCount(const Transcript::Row& row, const EventFields& fields) {
    std::optional<std::string_view> raw = fields.text(event_key::turnID);
    if (std::optional<LimitReading> reading = LimitReading::read(fields.nested(event_key::rateLimits), row.date)) {
      std::optional<std::string_view> resolved = resolve(raw);
      if (resolved) {
        if (Turn* turn = find(*resolved)) turn->lastLimit = held(*reading);
      }
      lastReading_ = std::move(reading);
    }
    if (std::optional<object> info = fields.nested(event_key::info)) account(row, raw, *info);
  }

  // Turns one counter row into at most one sample. The running total gives
  // the usage since the previous row; the last call's usage confirms it, or
  // stands in for it when the total is missing or was reset.
  void account(const Transcript::Row& row, std::optional<std::string_view> raw, object info) {
    const Fields<std::size(info_key::list)> usage(info, info_key::keys);
    std::optional<Counter> total = Counter::read(usage.nested(info_key::total));

    const bool earlier = previousTotal_.has_value();
    std::optional<Tokens> delta;
    bool reset = false;
    bool tokenless = false;
    if (total) {
      if (previousTotal_ && *previousTotal_ == *total) return;  // the same total logged again
      delta = total->delta(previousTotal_ ? std::optional<Tokens>(previousTotal_->tokens) : std::nullopt);
      reset = earlier && !delta;
      // Some rows carry a bare total_tokens with every count 0; they say
      // nothing and must not become the base of the next delta.
      tokenless = total->total > 0 && total->tokens.total() == 0;
      if (!tokenless) previousTotal_ = total;
    }

    std::optional<std::string_view> resolved = resolve(raw);
    setKey(resolved, "usage-", row.index);
    Turn& turn = turns_[takeOrCreate(key_, row.date)];
    if (tokenless) return;

    std::optional<Counter> lastCounter = Counter::read(usage.nested(info_key::last));
    std::optional<Tokens> last;
    if (lastCounter && lastCounter->tokens.total() > 0) last = lastCounter->tokens;
    if (!total && last && !turn.counters.empty() && turn.counters.back().tokens == *last) return;

    const UsageSource source = CodexTranscript::usageSource(total.has_value(), earlier, delta, last, carry_);
    carry_ = source.carry;
    if (source.incomplete) turn.incomplete = true;
    if (source.from == UsageSource::From::none) return;

    const Tokens& tokens = source.from == UsageSource::From::delta ? *delta : *last;
    if (tokens.total() <= 0) {
      if (reset) turn.incomplete = true;
      return;
    }
    if (turn.settled) {
      unsettled_ = true;
      return;
    }
    Call& call = turn.counters.emplace_back();
    call.row = row.index;
    call.model = turn.model;
    call.tokens = tokens;
    call.estimated = source.estimated;
    call.observedAt = row.date;
  }

  ParsedFile finish(int64_t malformed) {
    ParsedFile file;
    file.malformed = malformed;
    file.drafts.reserve(turns_.size());
    // The tables that found turns by their keys are done with: their memory
    // goes to the drafts.
    KeyMap<size_t>().swap(index_);
    KeyMap<std::string>().swap(aliases_);
    TextSet().swap(seenClientIDs_);
    const std::string counterPrefix = draftID("counter-");
    const CallTexts texts{texts_, responses_, sessionID_, counterPrefix, RepeatedText(sessionID_), workplace_};
    const std::vector<uint32_t> firstChunks = firstResponseChunks();
    // Each turn goes as soon as its draft is made: the drafts take the
    // place its calls held, and the response ids no later turn reads.
    for (size_t k = 0; !turns_.empty(); turns_.pop_front(), ++k) {
      responses_.releaseChunksBefore(firstChunks[k]);
      Turn& turn = turns_.front();
      // Finalising moves out the draft and the calls only.
      Draft draft = std::move(turn).finalized(texts);
      if (!draft.prompt && draft.samples.empty()) continue;
      const SharedText model =
          turn.model != Interner::kNone ? SharedText(texts_.text(turn.model)) : SharedText(metaModel_);
      if (model) {
        for (Sample& sample : draft.samples) {
          if (!sample.model) sample.model = model;
        }
      }
      if (!draft.approximate) draft.approximate = draft.prompt && !turn.contextSeen;
      if (malformed > 0) draft.incomplete = true;
      file.drafts.push_back(std::move(draft));
    }
    return file;
  }

  // For each turn, the first chunk of responses_ that it or a later turn
  // reads.
  std::vector<uint32_t> firstResponseChunks() const {
    std::vector<uint32_t> first(turns_.size());
    uint32_t least = UINT32_MAX;
    for (size_t k = turns_.size(); k-- > 0;) {
      for (const Call& call : turns_[k].records) {
        if (call.response != TextPool::kNone) least = std::min(least, TextPool::chunkOf(call.response));
      }
      first[k] = least;
    }
    return first;
  }

  std::string sessionID_;
  Workplace workplace_;  // from the session row; empty when it names none
  bool sessionRead_ = false;  // the session row was read, or there is none
  std::vector<HeldRow> held_;
  size_t heldBytes_ = 0;
  size_t heldLimit_;
  bool settles_;
  bool unsettled_ = false;  // a settled turn heard of another call
  bool threadCheck_ = false;
  bool isSubagent_ = false;
  int64_t subagentStart_ = 0;

  std::deque<Turn> turns_;  // in the order their keys were first named; never moved
  Interner texts_;          // model names of the calls
  TextPool responses_;      // response ids of the calls
  KeyMap<size_t> index_;     // turn key to its place in turns_
  KeyMap<std::string> aliases_;
  TextSet seenClientIDs_;
  std::optional<std::string> currentTurnID_;
  std::optional<std::string> metaModel_;
  std::optional<LimitReading> lastReading_;
  std::optional<Counter> previousTotal_;
  bool carry_ = false;

  std::string key_;     // the current row's turn key
  std::string joined_;  // a user message of several text parts
};

}  // namespace

ParsedFile CodexTranscript::parse(LineReader& lines, std::string_view fallbackID, size_t heldBytes) {
  {
    Parser parser(fallbackID, heldBytes, true);
    ParsedFile file = parser.run(lines);
    if (!parser.unsettled()) return file;
  }
  if (!lines.restart().ok()) return {};
  return Parser(fallbackID, heldBytes, false).run(lines);
}

ParsedFile CodexTranscript::parse(std::string_view data, std::string_view fallbackID) {
  MemorySource source(data);
  LineReader lines(source);
  return parse(lines, fallbackID);
}

std::optional<CodexTranscript::LimitReading> CodexTranscript::LimitReading::read(
    std::optional<simdjson::dom::object> limits, Instant at) {
  const Fields<std::size(limits_key::list)> outer(limits, limits_key::keys);
  const Fields<std::size(window_key::list)> primary(outer.nested(limits_key::primary), window_key::keys);
  if (!outer.nested(limits_key::primary)) return std::nullopt;
  std::optional<int64_t> minutes = primary.count(window_key::minutes);
  if (!minutes || *minutes < 1) return std::nullopt;
  std::optional<int64_t> reset = primary.count(window_key::resetsAt);
  if (!reset) return std::nullopt;
  if (!(unixFromInstant(at) < static_cast<double>(*reset))) return std::nullopt;
  std::optional<simdjson::dom::element> usedValue = primary.value(window_key::usedPercent);
  std::optional<double> used = usedValue ? nonNegativeNumber(*usedValue) : std::nullopt;
  if (!used) return std::nullopt;
  LimitReading reading;
  reading.id = outer.text(limits_key::limitID).value_or("primary");
  reading.reset = *reset;
  reading.minutes = *minutes;
  reading.used = *used;
  reading.date = at;
  return reading;
}

std::optional<CodexTranscript::Counter> CodexTranscript::Counter::read(
    std::optional<simdjson::dom::object> usage) {
  const Fields<std::size(usage_key::list)> fields(usage, usage_key::keys);
  std::optional<int64_t> input = fields.count(usage_key::input);
  std::optional<int64_t> output = fields.count(usage_key::output);
  if (!input || !output) return std::nullopt;
  const int64_t cached = fields.count(usage_key::cached).value_or(0);
  const int64_t cacheWrite = fields.count(usage_key::cacheWrite).value_or(0);
  const int64_t reasoning = fields.count(usage_key::reasoning).value_or(0);
  if (saturatingAdd(cached, cacheWrite) > *input || reasoning > *output) return std::nullopt;
  Counter counter;
  counter.tokens.input = saturatingSub(saturatingSub(*input, cached), cacheWrite);
  counter.tokens.cacheRead = cached;
  counter.tokens.cacheWrite = cacheWrite;
  counter.tokens.output = *output;
  counter.tokens.reasoning = reasoning;
  std::optional<int64_t> total = fields.count(usage_key::total);
  counter.total = total ? *total : saturatingAdd(*input, *output);
  return counter;
}

CodexTranscript::UsageSource CodexTranscript::usageSource(bool hasTotal, bool earlier,
                                                          const std::optional<Tokens>& delta,
                                                          const std::optional<Tokens>& last, bool carry) {
  using From = UsageSource::From;
  UsageSource source;
  if (!hasTotal) {
    // Only the last call is known; without an earlier total the running
    // count cannot show what came before it.
    if (last) {
      source.from = From::last;
      source.incomplete = !earlier;
    }
  } else if (!earlier) {
    // The first total: it is all usage so far, which the last call
    // confirms only when the two agree.
    if (!last) {
      if (!carry && delta) source.from = From::delta;
    } else if (delta == last) {
      source.from = carry ? From::last : From::delta;
      source.estimated = carry;
    } else {
      source.from = From::last;
      source.incomplete = true;
    }
  } else if (!delta) {
    // The counter was reset: the last call is all that can be trusted;
    // without it, the next row's delta would span the reset, so it waits
    // for a last call instead.
    if (last) {
      source.from = From::last;
    } else {
      source.incomplete = true;
      source.carry = true;
    }
  } else if (carry) {
    if (last) source.from = From::last;
  } else {
    source.from = From::delta;
    source.estimated = delta != last;
  }
  return source;
}

std::optional<Tokens> CodexTranscript::Counter::delta(const std::optional<Tokens>& previous) const {
  if (!previous) return tokens;
  Tokens d;
  d.input = saturatingSub(tokens.input, previous->input);
  d.cacheRead = saturatingSub(tokens.cacheRead, previous->cacheRead);
  d.cacheWrite = saturatingSub(tokens.cacheWrite, previous->cacheWrite);
  d.output = saturatingSub(tokens.output, previous->output);
  d.reasoning = saturatingSub(tokens.reasoning, previous->reasoning);
  if (d.input < 0 || d.cacheRead < 0 || d.cacheWrite < 0 || d.output < 0 || d.reasoning < 0) return std::nullopt;
  if (d.output < d.reasoning) return std::nullopt;
  return d;
}

Draft Turn::finalized(const CallTexts& texts) && {
  Draft result;
  result.id = CompactText(id.view());
  result.sessionID = texts.session;
  result.workplace = texts.workplace;
  result.date = date;
  if (hasPrompt) result.prompt = OptionalText(prompt.view());
  if (!parentKey.empty()) result.parentKey = OptionalText(parentKey.view());
  if (!linkKey.empty()) result.linkKey = OptionalText(linkKey.view());
  result.approximate = approximate;
  result.incomplete = incomplete;
  result.samples.reserve(counters.size());
  for (const Call& call : counters) result.samples.push_back(texts.counter(call));
  std::vector<Call>().swap(counters);

  // Per-response records are exact, but a log may hold fewer of them than
  // the counters saw calls: then the counters are the better account.
  if (!records.empty()) {
    std::vector<Sample> exact = texts.records(records);
    std::vector<Call>().swap(records);
    Tokens recorded;
    for (const Sample& sample : exact) recorded += sample.tokens;
    Tokens counted;
    for (const Sample& sample : result.samples) counted += sample.tokens;
    if (recorded.total() < counted.total()) {
      result.incomplete = true;
    } else {
      if (!result.samples.empty() && !(recorded == counted)) result.incomplete = true;
      result.samples = std::move(exact);
    }
  }

  if (!result.incomplete && result.prompt) result.incomplete = !closed || result.samples.empty();

  if (closed && baselineLimit) {
    const HeldReading& base = baselineLimit;
    if (lastLimit && lastLimit.limit == base.limit && lastLimit.reset == base.reset &&
        lastLimit.minutes == base.minutes && lastLimit.date > base.date && lastLimit.used >= base.used) {
      result.quotaChange = QuotaChange{base.minutes, lastLimit.used - base.used};
    }
  }
  return result;
}

bool Turn::settle(const TextPool& responses) {
  if (counters.empty() || records.empty()) return false;
  // What finalized() compares.
  Tokens recorded;
  for (const Call* call : distinctRecords(records, responses)) recorded += call->tokens;
  Tokens counted;
  for (const Call& call : counters) counted += call.tokens;
  if (recorded.total() < counted.total()) {
    incomplete = true;
    std::vector<Call>().swap(records);
  } else {
    if (!(recorded == counted)) incomplete = true;
    std::vector<Call>().swap(counters);
  }
  return true;
}

std::optional<std::string_view> CodexTranscript::promptText(std::string_view message) {
  std::string_view text = text::trimWhitespace(message);
  if (text.starts_with(kQuestionReply)) return std::nullopt;
  if (text.starts_with(kFilesMentioned)) {
    // The IDE extension and the desktop app name the request differently;
    // whichever heading comes first starts it.
    const size_t plain = text.find(kRequest);
    const size_t forCodex = text.find(kRequestForCodex);
    if (plain == std::string_view::npos && forCodex == std::string_view::npos) return text.substr(text.size());
    const size_t at = plain < forCodex ? plain + kRequest.size() : forCodex + kRequestForCodex.size();
    return text::trimWhitespace(text.substr(at));
  }
  if (text.starts_with(kIdeContext)) {
    const size_t at = text.find(kRequestForCodex);
    if (at == std::string_view::npos) return text;
    return text::trimWhitespace(text.substr(at + kRequestForCodex.size()));
  }
  return text;
}

std::pair<std::string, std::optional<std::string>> CodexTranscript::linkKeys(std::string_view turnID,
                                                                              std::optional<std::string_view> rootID) {
  std::optional<std::string> parent;
  if (rootID && *rootID != turnID) parent = concat(kCodex, *rootID);
  return {concat(kCodex, turnID), std::move(parent)};
}

}  // namespace tq
