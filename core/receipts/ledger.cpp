#include "core/receipts/ledger.h"

#include "core/records/records_json.h"
#include "core/support/json_read.h"
#include "core/support/json_writer.h"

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

namespace {

bool readSource(Value v, Source& out, std::string& err) {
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

bool readLedger(Value v, Ledger& out, std::string& err) {
  json::RequiredKeys required{"schemaVersion", "collectorVersion", "sources"};
  bool ok = json::forEachMember(v, err, [&](std::string_view key, Value value) {
    required.saw(key);
    bool r = true;
    if (key == "schemaVersion") r = json::readInt64(value, out.schemaVersion, err);
    else if (key == "collectorVersion") r = json::readInt64(value, out.collectorVersion, err);
    else if (key == "sources") {
      out.sources.clear();
      r = json::forEachMember(value, err, [&](std::string_view path, Value sourceValue) {
        Source source;
        if (!json::inMember(readSource(sourceValue, source, err), path, err)) return false;
        out.sources.insert_or_assign(std::string(path), std::move(source));
        return true;
      });
    }
    return json::inMember(r, key, err);
  });
  return ok && required.check(err);
}

}  // namespace

std::string encodeLedger(const Ledger& ledger) {
  JsonWriter w;
  w.beginObject();
  w.key("schemaVersion").integer(ledger.schemaVersion);
  w.key("collectorVersion").integer(ledger.collectorVersion);
  w.key("sources").beginObject();
  for (const auto& [path, source] : ledger.sources) {
    w.key(path);
    writeJson(w, source);
  }
  w.endObject();
  w.endObject();
  return w.take();
}

Expected<Ledger> decodeLedger(std::string_view json) {
  return json::decodeDocument<Ledger>(json, readLedger);
}

}  // namespace tq
