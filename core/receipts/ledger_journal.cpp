#include "core/receipts/ledger_journal.h"

#include <algorithm>
#include <array>

#include "core/receipts/source_json.h"
#include "core/records/records_json.h"
#include "core/support/crc32c.h"
#include "core/support/json_fields.h"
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

using W = JsonWriter;
using E = std::string;
using json::kRequired;

constexpr json::Field<FileVersion> kVersion[] = {
    json::plainField<&FileVersion::device>("device"),
    json::plainField<&FileVersion::inode>("inode"),
    json::plainField<&FileVersion::bytes>("bytes"),
    json::plainField<&FileVersion::modifiedNanoseconds>("modified"),
};

// The first line's members, before its checksum.
constexpr json::Field<FileVersion> kHeader[] = {
    {"journalOf", kRequired, [](Value v, FileVersion& f, E& e) { return json::readFields(v, kVersion, f, e); },
     [](W& w, std::string_view k, const FileVersion& f) {
       w.key(k);
       json::writeFields(w, kVersion, f);
     }},
};

bool readHeader(Value v, FileVersion& out, std::string& err) { return json::readFields(v, kHeader, out, err); }

struct Entry {
  std::string path;  // the path's bytes; escaped in the line
  Source source;     // with only the drafts the edits insert
  std::vector<Edit> edits;
};

// Appends the edits of `v` to `out` (as a line with the key twice would).
bool readEdits(Value v, std::vector<Edit>& out, std::string& err) {
  return json::forEachElement(v, err, [&](Value element) {
    Edit& e = out.emplace_back();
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

bool readEscapedPath(Value v, std::string& out, std::string& err) {
  std::string escaped;
  if (!json::readString(v, escaped, err)) return false;
  out = text::unescapeBytes(escaped);
  return true;
}

// An entry line's members, before its checksum.
constexpr json::Field<Entry> kEntry[] = {
    {"path", kRequired, [](Value v, Entry& n, E& e) { return readEscapedPath(v, n.path, e); },
     [](W& w, std::string_view k, const Entry& n) { w.key(k).string(text::escapeBytes(n.path)); }},
    {"source", kRequired, [](Value v, Entry& n, E& e) { return readJson(v, n.source, e); },
     [](W& w, std::string_view k, const Entry& n) {
       w.key(k);
       writeJson(w, n.source);
     }},
    {"edits", kRequired, [](Value v, Entry& n, E& e) { return readEdits(v, n.edits, e); },
     [](W& w, std::string_view k, const Entry& n) {
       w.key(k).beginArray();
       for (const Edit& edit : n.edits) {
         w.beginArray();
         for (uint64_t count : edit) w.unsignedInteger(count);
         w.endArray();
       }
       w.endArray();
     }},
};

bool readEntry(Value v, Entry& out, std::string& err) { return json::readFields(v, kEntry, out, err); }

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
  json::writeMembers(w, kHeader, ledger);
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
  Entry entry{std::string(path), Source{after.stamp, after.provider, {}, after.malformed, after.collectorVersion}, {}};
  entry.edits = editsBetween(old, after.drafts, entry.source.drafts);
  JsonWriter w;
  w.beginObject();
  json::writeMembers(w, kEntry, entry);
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
