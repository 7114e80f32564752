#include "core/receipts/ledger.h"

#include "core/records/records_json.h"
#include "core/support/json_read.h"
#include "core/support/json_writer.h"
#include "core/support/text.h"

// Implementation details: source keys are the log files' paths, and a Linux
// path is bytes, not necessarily UTF-8. In memory a key is the path's bytes;
// in the file it is text::escapeBytes of them, which leaves every UTF-8 path
// as it was, so ledgers written before keep their keys.

namespace tq {

namespace {

using json::Value;

void writeStamp(JsonWriter& w, const FileStamp& stamp) {
  w.beginObject();
  w.key("bytes").unsignedInteger(stamp.bytes);
  w.key("modified").number(stamp.modified);
  w.key("inode").unsignedInteger(stamp.inode);
  w.endObject();
}

bool readStamp(Value v, FileStamp& out, std::string& err) {
  json::RequiredKeys required{"bytes", "modified", "inode"};
  bool ok = json::forEachMember(v, err, [&](std::string_view key, Value value) {
    required.saw(key);
    bool r = true;
    if (key == "bytes") r = json::readUInt64(value, out.bytes, err);
    else if (key == "modified") r = json::readDouble(value, out.modified, err);
    else if (key == "inode") r = json::readUInt64(value, out.inode, err);
    return json::inMember(r, key, err);
  });
  return ok && required.check(err);
}

}  // namespace

void writeJson(JsonWriter& w, const Source& source) {
  w.beginObject();
  w.key("stamp");
  writeStamp(w, source.stamp);
  w.key("provider").string(rawValue(source.provider));
  w.key("drafts").beginArray();
  for (const Draft& d : source.drafts) writeJson(w, d);
  w.endArray();
  w.key("malformed").integer(source.malformed);
  if (source.collectorVersion) w.key("collectorVersion").integer(*source.collectorVersion);
  w.endObject();
}

bool readJson(json::Value v, Source& out, std::string& err) {
  json::RequiredKeys required{"stamp", "provider", "drafts", "malformed"};
  bool ok = json::forEachMember(v, err, [&](std::string_view key, Value value) {
    required.saw(key);
    bool r = true;
    if (key == "stamp") r = readStamp(value, out.stamp, err);
    else if (key == "provider") r = readJson(value, out.provider, err);
    else if (key == "malformed") r = json::readInt64(value, out.malformed, err);
    else if (key == "collectorVersion") r = json::readOptional(value, out.collectorVersion, err, json::readInt64);
    else if (key == "drafts") {
      out.drafts.clear();
      r = json::forEachElement(value, err, [&](Value element) {
        Draft& d = out.drafts.emplace_back();
        return readJson(element, d, err);
      });
    }
    return json::inMember(r, key, err);
  });
  return ok && required.check(err);
}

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
  json::RequiredKeys required{"schemaVersion", "collectorVersion", "sources"};
  bool ok = json::forEachMember(v, err, [&](std::string_view key, Value value) {
    required.saw(key);
    bool r = true;
    if (key == "schemaVersion") r = json::readInt64(value, out.schemaVersion, err);
    else if (key == "collectorVersion") r = json::readInt64(value, out.collectorVersion, err);
    else if (key == "sources") {
      out.sources.clear();
      if (recorder.spans) recorder.spans->clear();
      r = json::forEachMember(value, err, [&](std::string_view key, Value sourceValue) {
        const char* begin = recorder.spans ? sourceValue.raw_json_token().data() : nullptr;
        Source source;
        if (!json::inMember(readJson(sourceValue, source, err), key, err)) return false;
        std::string path = text::unescapeBytes(key);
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

std::string encodeLedger(const Ledger& ledger) { return LedgerText().with(ledger, {}).take(); }

Expected<Ledger> decodeLedger(std::string_view json, SourceSpans* spans) {
  SpanRecorder recorder{spans, nullptr, json.find('{'), json};
  auto ledger = json::decodeDocument<Ledger>(
      json, [&](Value v, Ledger& out, std::string& err) { return readLedger(v, out, err, recorder); });
  if (!ledger.ok() && spans) spans->clear();
  return ledger;
}

LedgerText LedgerText::with(const Ledger& ledger, const std::map<std::string, Source, std::less<>>& changes) const {
  JsonWriter w;
  w.reserve(text_.size() + text_.size() / 8 + 4096);
  SourceSpans spans;
  w.beginObject();
  w.key("schemaVersion").integer(ledger.schemaVersion);
  w.key("collectorVersion").integer(ledger.collectorVersion);
  w.key("sources").beginObject();
  // Both maps are in path order: walk them together, a change winning over
  // the source it replaces.
  auto old = ledger.sources.begin();
  auto changed = changes.begin();
  while (old != ledger.sources.end() || changed != changes.end()) {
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
    const size_t offset = w.size();
    auto span = unchanged ? spans_.find(*path) : spans_.end();
    if (span != spans_.end()) {
      w.raw(std::string_view(text_).substr(span->second.offset, span->second.length));
    } else {
      writeJson(w, *source);
    }
    spans.emplace_hint(spans.end(), *path, TextSpan{offset, w.size() - offset});
  }
  w.endObject();
  w.endObject();
  return LedgerText(std::move(w).take(), std::move(spans));
}

void LedgerText::forget(std::string_view path) {
  auto it = spans_.find(path);
  if (it != spans_.end()) spans_.erase(it);
}

}  // namespace tq
