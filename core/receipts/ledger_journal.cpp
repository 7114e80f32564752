#include "core/receipts/ledger_journal.h"

#include <algorithm>
#include <array>

#include "core/records/records_json.h"
#include "core/support/crc32c.h"
#include "core/support/json_read.h"
#include "core/support/json_writer.h"
#include "core/support/text.h"

namespace tq {

namespace {

using json::Value;

// One step of turning a source's old drafts into its new ones: keep the
// next `keep` old drafts, skip the `skip` after them, then take the next
// `insert` of the entry's own drafts.
using Edit = std::array<uint64_t, 3>;

// Applies `edits` to `old`, taking inserted drafts from `inserted`; false
// when the edits do not use up both lists exactly.
bool applyEdits(const std::vector<Draft>& old, std::vector<Draft>&& inserted, const std::vector<Edit>& edits,
                std::vector<Draft>& out) {
  size_t i = 0, j = 0;
  out.clear();
  for (const Edit& e : edits) {
    if (e[0] > old.size() - i || e[1] > old.size() - i - e[0] || e[2] > inserted.size() - j) return false;
    out.insert(out.end(), old.begin() + static_cast<ptrdiff_t>(i), old.begin() + static_cast<ptrdiff_t>(i + e[0]));
    i += e[0] + e[1];
    for (uint64_t n = 0; n < e[2]; ++n) out.push_back(std::move(inserted[j++]));
  }
  return i == old.size() && j == inserted.size();
}

// Edits that turn `old` into `next`, and the drafts they insert: a walk
// through both lists that keeps what is equal, skips old drafts that are
// gone or changed and inserts new or changed ones. Each step either uses up
// the next new draft (kept or inserted) or skips an old one, so the edits
// give exactly `next` whatever the order; id order keeps them short.
std::vector<Edit> editsBetween(const std::vector<Draft>& old, const std::vector<Draft>& next,
                               std::vector<Draft>& inserted) {
  std::vector<Edit> edits;
  Edit run{0, 0, 0};
  auto step = [&](int kind) {
    if (kind == 0 && (run[1] != 0 || run[2] != 0)) {
      edits.push_back(run);
      run = Edit{0, 0, 0};
    }
    ++run[kind];
  };
  size_t i = 0, j = 0;
  while (i < old.size() || j < next.size()) {
    if (i < old.size() && j < next.size() && old[i] == next[j]) {
      step(0);
      ++i, ++j;
    } else if (j == next.size() || (i < old.size() && text::less(old[i].id, next[j].id))) {
      step(1);
      ++i;
    } else if (i == old.size() || text::less(next[j].id, old[i].id)) {
      step(2);
      inserted.push_back(next[j++]);
    } else {  // the same id in another state
      step(1);
      step(2);
      inserted.push_back(next[j]);
      ++i, ++j;
    }
  }
  if (run != Edit{0, 0, 0}) edits.push_back(run);
  return edits;
}

void writeVersion(JsonWriter& w, const FileVersion& v) {
  w.beginObject();
  w.key("device").unsignedInteger(v.device);
  w.key("inode").unsignedInteger(v.inode);
  w.key("bytes").unsignedInteger(v.bytes);
  w.key("modified").integer(v.modifiedNanoseconds);
  w.endObject();
}

bool readHeader(Value v, FileVersion& out, std::string& err) {
  json::RequiredKeys required{"journalOf"};
  return json::forEachMember(v, err, [&](std::string_view key, Value value) {
    required.saw(key);
    if (key != "journalOf") return true;
    json::RequiredKeys fields{"device", "inode", "bytes", "modified"};
    bool ok = json::forEachMember(value, err, [&](std::string_view field, Value f) {
      fields.saw(field);
      if (field == "device") return json::readUInt64(f, out.device, err);
      if (field == "inode") return json::readUInt64(f, out.inode, err);
      if (field == "bytes") return json::readUInt64(f, out.bytes, err);
      if (field == "modified") return json::readInt64(f, out.modifiedNanoseconds, err);
      return true;
    });
    return ok && fields.check(err);
  }) && required.check(err);
}

struct Entry {
  std::string path;
  Source source;
  std::vector<Edit> edits;
};

bool readEntry(Value v, Entry& out, std::string& err) {
  json::RequiredKeys required{"path", "source", "edits"};
  bool ok = json::forEachMember(v, err, [&](std::string_view key, Value value) {
    required.saw(key);
    if (key == "path") {
      std::string escaped;
      if (!json::readString(value, escaped, err)) return false;
      out.path = text::unescapeBytes(escaped);
      return true;
    }
    if (key == "source") return readJson(value, out.source, err);
    if (key == "edits") {
      return json::forEachElement(value, err, [&](Value element) {
        Edit& e = out.edits.emplace_back();
        size_t n = 0;
        bool read = json::forEachElement(element, err, [&](Value count) {
          if (n == e.size()) {
            err = "an edit has three counts";
            return false;
          }
          return json::readUInt64(count, e[n++], err);
        });
        if (read && n != e.size()) err = "an edit has three counts";
        return read && n == e.size();
      });
    }
    return true;
  });
  return ok && required.check(err);
}

}  // namespace

// Ends the line being written in `w` with its checksum member.
std::string checkedLine(JsonWriter& w) {
  const std::string crc = Crc32c().add(w.text()).hex();
  w.key(kChecksumKey).string(crc);
  w.endObject();
  return std::move(w).take() + "\n";
}

std::string journalHeader(const FileVersion& ledger) {
  JsonWriter w;
  w.beginObject();
  w.key("journalOf");
  writeVersion(w, ledger);
  return checkedLine(w);
}

void appendJournalEntry(std::string& out, std::string_view path, const Source* before, const Source& after) {
  static const std::vector<Draft> kNone;
  std::vector<Draft> sorted;
  const std::vector<Draft>* oldDrafts = before ? &before->drafts : &kNone;
  if (!inIDOrder(*oldDrafts)) {
    sorted = *oldDrafts;
    sortByID(sorted);
    oldDrafts = &sorted;
  }
  const std::vector<Draft>& old = *oldDrafts;  // as a replay sees them
  Source partial{after.stamp, after.provider, {}, after.malformed, after.collectorVersion};
  const std::vector<Edit> edits = editsBetween(old, after.drafts, partial.drafts);
  JsonWriter w;
  w.beginObject();
  w.key("path").string(text::escapeBytes(path));
  w.key("source");
  writeJson(w, partial);
  w.key("edits").beginArray();
  for (const Edit& e : edits) {
    w.beginArray();
    for (uint64_t n : e) w.unsignedInteger(n);
    w.endArray();
  }
  w.endArray();
  out += checkedLine(w);
}

JournalReplay replayJournal(std::string_view text, const FileVersion& version, Ledger& ledger) {
  JournalReplay replay;
  // A line that fails its checksum, or that does not read, ends the replay.
  auto lineReads = [&](std::string_view line) {
    const ChecksumCheck check = checkTrailingChecksum(line);
    if (check == ChecksumCheck::absent) replay.unchecked = true;
    return check != ChecksumCheck::differs;
  };
  size_t end = text.find('\n');
  if (end == std::string_view::npos || !lineReads(text.substr(0, end))) {
    replay.state = JournalReplay::State::damaged;
    return replay;
  }
  auto header = json::decodeDocument<FileVersion>(text.substr(0, end), readHeader);
  if (!header.ok()) {
    replay.state = JournalReplay::State::damaged;
    return replay;
  }
  if (header->device != version.device || header->inode != version.inode || header->bytes != version.bytes ||
      header->modifiedNanoseconds != version.modifiedNanoseconds) {
    replay.state = JournalReplay::State::stale;
    replay.unchecked = false;  // nothing of it is kept
    return replay;
  }
  replay.goodBytes = end + 1;
  for (size_t begin = end + 1; begin < text.size(); begin = end + 1) {
    end = text.find('\n', begin);
    if (end == std::string_view::npos) {  // torn by a kill during an append
      replay.state = JournalReplay::State::damaged;
      break;
    }
    const std::string_view line = text.substr(begin, end - begin);
    if (!lineReads(line)) {
      replay.state = JournalReplay::State::damaged;
      break;
    }
    auto entry = json::decodeDocument<Entry>(line, readEntry);
    if (!entry.ok()) {
      replay.state = JournalReplay::State::damaged;
      break;
    }
    auto existing = ledger.sources.find(entry->path);
    static const std::vector<Draft> kNone;
    if (existing != ledger.sources.end()) {
      // Edits count in id order (older ledger files kept parse order).
      std::vector<Draft>& drafts = existing->second.drafts;
      sortByID(drafts);
    }
    const std::vector<Draft>& old = existing != ledger.sources.end() ? existing->second.drafts : kNone;
    std::vector<Draft> drafts;
    if (!applyEdits(old, std::move(entry->source.drafts), entry->edits, drafts)) {
      replay.state = JournalReplay::State::damaged;
      break;
    }
    entry->source.drafts = std::move(drafts);
    ledger.sources.insert_or_assign(entry->path, std::move(entry->source));
    replay.changed.push_back(std::move(entry->path));
    replay.goodBytes = end + 1;
  }
  return replay;
}

}  // namespace tq
