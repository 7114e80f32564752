#include "core/receipts/ledger.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "core/receipts/source_json.h"
#include "core/records/records_json.h"
#include "core/support/crc32c.h"
#include "core/support/json_fields.h"
#include "core/support/json_read.h"
#include "core/support/json_writer.h"
#include "core/support/text.h"

// Implementation details: source keys are the log files' paths, and a Linux
// path is bytes, not necessarily UTF-8. In memory a key is the path's bytes;
// in the file it is text::escapeBytes of them, which leaves every UTF-8 path
// as it was, so ledgers written before keep their keys.
//
// Checksum: this version ends the ledger object with the member
// `,"checksum":"<crc>"}` written last, where <crc> is the CRC-32C
// (Castagnoli) of every byte of the file before that member's comma, as
// eight lower-case hexadecimal digits (see checkTrailingChecksum). The
// writer computes it over exactly the bytes it hands on, copies of
// unchanged sources included. A reader that finds the file ending that way
// verifies it and refuses a mismatch as damaged; a file that does not end
// that way (written before checksums, or edited by hand) is read as before.
// Other readers of the format ignore the member as an unknown key.

namespace tq {

namespace {

using json::Value;

using W = JsonWriter;
using E = std::string;
using json::kOptional;
using json::kRequired;

constexpr json::Field<FileStamp> kStamp[] = {
    json::plainField<&FileStamp::bytes>("bytes"),
    json::plainField<&FileStamp::modified>("modified"),
    json::plainField<&FileStamp::inode>("inode"),
};

// Called after each draft written (when given): a single source can hold
// most of a ledger.
using AfterDraft = const std::function<void()>*;

bool readDrafts(Value v, std::vector<Draft>& drafts, std::string& err) {
  drafts.clear();
  return json::forEachElement(v, err, [&](Value element) {
    Draft& d = drafts.emplace_back();
    if (!readJson(element, d, err)) return false;
    // The drafts of a log name one session, and mostly one folder and
    // branch: they share each text.
    if (drafts.size() > 1) {
      const Draft& previous = drafts[drafts.size() - 2];
      if (d.sessionID == previous.sessionID) d.sessionID = previous.sessionID;
      if (d.workplace == previous.workplace) d.workplace = previous.workplace;
    }
    return true;
  });
}

constexpr json::Field<Source, AfterDraft> kSource[] = {
    {"stamp", kRequired, [](Value v, Source& s, E& e) { return json::readFields(v, kStamp, s.stamp, e); },
     [](W& w, std::string_view k, const Source& s, AfterDraft) {
       w.key(k);
       json::writeFields(w, kStamp, s.stamp);
     }},
    {"provider", kRequired, [](Value v, Source& s, E& e) { return readJson(v, s.provider, e); },
     [](W& w, std::string_view k, const Source& s, AfterDraft) { w.key(k).string(rawValue(s.provider)); }},
    {"drafts", kRequired, [](Value v, Source& s, E& e) { return readDrafts(v, s.drafts, e); },
     [](W& w, std::string_view k, const Source& s, AfterDraft afterDraft) {
       w.key(k).beginArray();
       for (const Draft& d : s.drafts) {
         writeJson(w, d);
         if (afterDraft && *afterDraft) (*afterDraft)();
       }
       w.endArray();
     }},
    json::plainField<&Source::malformed, AfterDraft>("malformed"),
    {"collectorVersion", kOptional,
     [](Value v, Source& s, E& e) { return json::readOptional(v, s.collectorVersion, e, json::readInt64); },
     [](W& w, std::string_view k, const Source& s, AfterDraft) {
       if (s.collectorVersion) w.key(k).integer(*s.collectorVersion);
     }},
};

void writeSource(JsonWriter& w, const Source& source, const std::function<void()>& afterDraft) {
  json::writeFields(w, kSource, source, &afterDraft);
}

// The ledger's own members. Its writer is LedgerText::write, which streams
// the sources, and its reader also records where each source lies.
constexpr const char* kSchemaVersionKey = "schemaVersion";
constexpr const char* kCollectorVersionKey = "collectorVersion";
constexpr const char* kSourcesKey = "sources";

// Hands the text of a writer on to a TextOutput in pieces, and counts
// where in the whole text the writer stands.
class Pieces {
 public:
  static constexpr size_t kPiece = 1u << 20;

  Pieces(JsonWriter& w, const TextOutput& out) : w_(w), out_(out) {}

  size_t offset() const { return handedOn_ + w_.size(); }
  // The checksum of everything handed on so far.
  const Crc32c& checksum() const { return crc_; }
  const Status& status() const { return status_; }

  void flushWhenFull() {
    if (w_.size() >= kPiece) flush();
  }
  void flush() { put(w_.text()); w_.clearText(); }

  // The text of `span` in `file`, when it is at most a piece long; valid
  // until the next call.
  std::optional<std::string_view> read(int file, const TextSpan& span) {
    if (span.length > kPiece) return std::nullopt;
    if (!readFully(file, buffer(), span.offset, span.length)) return std::nullopt;
    return std::string_view(buffer_.get(), span.length);
  }

  // Hands on `length` bytes of `file` from `from`, after the text so far.
  void copy(int file, size_t from, size_t length) {
    flush();
    while (length > 0 && status_.ok()) {
      const size_t want = std::min(length, kPiece);
      if (!readFully(file, buffer(), from, want)) return;
      put(std::string_view(buffer_.get(), want));
      from += want;
      length -= want;
    }
  }

 private:
  // A piece's room for copies, made on the first.
  char* buffer() {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kPiece);
    return buffer_.get();
  }

  bool readFully(int file, char* out, size_t from, size_t length) {
    while (length > 0) {
      ssize_t n = ::pread(file, out, length, static_cast<off_t>(from));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int err = n < 0 ? errno : EIO;  // a file that shrank under us
        status_ = Error::posix(err, std::string("cannot read the last ledger file: ") + std::strerror(err));
        return false;
      }
      out += n;
      from += static_cast<size_t>(n);
      length -= static_cast<size_t>(n);
    }
    return true;
  }

  void put(std::string_view text) {
    if (status_.ok() && !text.empty()) status_ = out_(text);
    crc_.add(text);
    handedOn_ += text.size();
  }

  JsonWriter& w_;
  const TextOutput& out_;
  size_t handedOn_ = 0;
  Crc32c crc_;
  std::unique_ptr<char[]> buffer_;
  Status status_ = okStatus();
};

// Whether `text` may be a source's object: its first and last bytes are
// braces. What a hand edit in place could have moved is encoded instead.
bool bracedObject(std::string_view text) { return text.size() >= 2 && text.front() == '{' && text.back() == '}'; }

// The same for a span of `file` too long to read at once: its two ends.
bool holdsObject(int file, const TextSpan& span) {
  char ends[2] = {};
  return span.length >= 2 && ::pread(file, &ends[0], 1, static_cast<off_t>(span.offset)) == 1 &&
         ::pread(file, &ends[1], 1, static_cast<off_t>(span.offset + span.length - 1)) == 1 &&
         bracedObject(std::string_view(ends, 2));
}

}  // namespace

void writeJson(JsonWriter& w, const Source& source) { json::writeFields(w, kSource, source, nullptr); }

bool readJson(json::Value v, Source& out, std::string& err) { return json::readFields(v, kSource, out, err); }

namespace {

// Where the ledger's sources lie in the text being decoded. simdjson reads a
// padded copy of the text, so positions are taken relative to the root
// object's opening brace, which is the first '{' of the text.
struct SpanRecorder {
  SourceSpans* spans = nullptr;
  const char* rootInCopy = nullptr;
  size_t rootInText = 0;
  std::string_view text;

  // Records the value that began at `begin` and ended just before the
  // iterator's current token, if it is plainly one whole object.
  void record(std::string_view path, const char* begin, Value value) {
    const char* end = nullptr;
    if (value.current_location().get(end) || end < begin) {
      spans->erase(std::string(path));
      return;
    }
    size_t offset = rootInText + static_cast<size_t>(begin - rootInCopy);
    size_t length = static_cast<size_t>(end - begin);
    while (length > 0 && offset + length <= text.size() &&
           std::string_view(" \t\n\r").find(text[offset + length - 1]) != std::string_view::npos) {
      --length;
    }
    if (length < 2 || offset + length > text.size() || text[offset] != '{' || text[offset + length - 1] != '}') {
      spans->erase(std::string(path));  // not what it seems: that source gets encoded again
      return;
    }
    spans->insert_or_assign(std::string(path), TextSpan{offset, length});
  }
};

bool readLedger(Value v, Ledger& out, std::string& err, SpanRecorder& recorder) {
  if (recorder.spans) recorder.rootInCopy = v.raw_json_token().data();
  json::RequiredKeys required{kSchemaVersionKey, kCollectorVersionKey, kSourcesKey};
  bool ok = json::forEachMember(v, err, [&](std::string_view key, Value value) {
    required.saw(key);
    bool r = true;
    if (key == kSchemaVersionKey) r = json::readInt64(value, out.schemaVersion, err);
    else if (key == kCollectorVersionKey) r = json::readInt64(value, out.collectorVersion, err);
    else if (key == kSourcesKey) {
      out.sources.clear();
      if (recorder.spans) recorder.spans->clear();
      r = json::forEachMember(value, err, [&](std::string_view sourceKey, Value sourceValue) {
        const char* begin = recorder.spans ? sourceValue.raw_json_token().data() : nullptr;
        Source source;
        if (!json::inMember(readJson(sourceValue, source, err), sourceKey, err)) return false;
        std::string path = text::unescapeBytes(sourceKey);
        if (recorder.spans) recorder.record(path, begin, sourceValue);
        out.sources.insert_or_assign(std::move(path), std::move(source));
        return true;
      });
    }
    return json::inMember(r, key, err);
  });
  return ok && required.check(err);
}

}  // namespace

std::string encodeLedger(const Ledger& ledger) {
  std::string text;
  // A string takes every piece, and there is no file to read: nothing can fail.
  static_cast<void>(LedgerText().write(ledger, {}, appendingTo(text)));
  return text;
}

Expected<Ledger> decodeLedger(std::string_view json, SourceSpans* spans, ChecksumCheck* checked) {
  const ChecksumCheck check = checkTrailingChecksum(json);
  if (checked) *checked = check;
  if (check == ChecksumCheck::differs) {
    if (spans) spans->clear();
    return Error::decoding("its content does not match its checksum");
  }
  SpanRecorder recorder{spans, nullptr, json.find('{'), json};
  auto ledger = json::decodeDocument<Ledger>(
      json, [&](Value v, Ledger& out, std::string& err) { return readLedger(v, out, err, recorder); });
  if (!ledger.ok() && spans) spans->clear();
  return ledger;
}

Expected<SourceSpans> LedgerText::write(const Ledger& ledger,
                                        const std::map<std::string, Source, std::less<>>& changes,
                                        const TextOutput& out) const {
  JsonWriter w;
  Pieces pieces(w, out);
  SourceSpans spans;
  w.beginObject();
  w.key(kSchemaVersionKey).integer(ledger.schemaVersion);
  w.key(kCollectorVersionKey).integer(ledger.collectorVersion);
  w.key(kSourcesKey).beginObject();
  // Both maps are in path order: walk them together, a change winning over
  // the source it replaces.
  auto old = ledger.sources.begin();
  auto changed = changes.begin();
  while ((old != ledger.sources.end() || changed != changes.end()) && pieces.status().ok()) {
    const std::string* path;
    const Source* source;
    bool unchanged = false;
    if (changed == changes.end() || (old != ledger.sources.end() && old->first < changed->first)) {
      path = &old->first;
      source = &old->second;
      unchanged = true;
      ++old;
    } else {
      if (old != ledger.sources.end() && old->first == changed->first) ++old;
      path = &changed->first;
      source = &changed->second;
      ++changed;
    }
    w.key(text::escapeBytes(*path));
    const size_t offset = pieces.offset();
    auto span = unchanged && file_.get() >= 0 ? spans_.find(*path) : spans_.end();
    // A source's text as it was: most are short and join the text being
    // written; a long one goes on from the file in pieces.
    std::optional<std::string_view> copied;
    if (span != spans_.end()) copied = pieces.read(file_.get(), span->second);
    if (copied && bracedObject(*copied)) {
      w.raw(*copied);
    } else if (span != spans_.end() && !copied && span->second.length > Pieces::kPiece &&
               holdsObject(file_.get(), span->second)) {
      w.outsideValue();
      pieces.copy(file_.get(), span->second.offset, span->second.length);
    } else {
      writeSource(w, *source, [&pieces] { pieces.flushWhenFull(); });
    }
    spans.emplace_hint(spans.end(), *path, TextSpan{offset, pieces.offset() - offset});
    pieces.flushWhenFull();
  }
  w.endObject();
  // The checksum covers every byte before its member (see decodeLedger).
  pieces.flush();
  w.key(kChecksumKey).string(pieces.checksum().hex());
  w.endObject();
  pieces.flush();
  if (!pieces.status().ok()) return pieces.status().error();
  return spans;
}

void LedgerText::forget(std::string_view path) {
  auto it = spans_.find(path);
  if (it != spans_.end()) spans_.erase(it);
}

}  // namespace tq
