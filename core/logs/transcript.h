// Transcript: the rows of one JSON-lines log file. Lines are split at line
// feeds only; a byte-order mark opening a line is skipped; blank lines are
// skipped; a line that is not a JSON object is counted in `malformed`; an
// object without a usable "timestamp" (ISO 8601 with a zone) is dropped
// without being counted. An integer beyond the 64-bit range decodes as null.
// Never fails.
//
// Each row's value stays valid for as long as the Transcript lives (the
// Transcript owns the parsed documents); a Transcript can be moved but not
// copied. Not thread-safe; build one per file and thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "core/support/instant.h"

namespace tq {

class Transcript {
 public:
  struct Row {
    int64_t index = 0;  // line number from 0, counting every line
    simdjson::dom::object value;
    Instant date = 0;
  };

  // `data` is the whole file, already decompressed. When the caller can
  // guarantee simdjson::SIMDJSON_PADDING readable bytes after data's end,
  // `padded` lets the lines be parsed in place without copies.
  explicit Transcript(std::string_view data, bool padded = false);

  // The same, handing each row to `onRow` as soon as it is added, while its
  // document is still in the processor's cache: a reader that looks at every
  // row once need not read a large file's rows back from memory.
  Transcript(std::string_view data, bool padded, const std::function<void(const Row&)>& onRow);

  ~Transcript();
  Transcript(Transcript&&) = default;
  Transcript& operator=(Transcript&&) = default;
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  std::vector<Row> rows;
  int64_t malformed = 0;

  // Bytes held for the rows: the blocks their documents live in, the
  // documents themselves and the row list.
  size_t memoryBytes() const;

 private:
  // A compact copy of one row's parsed document. Its buffers live in
  // blocks_, so it must never free them itself.
  struct Document {
    simdjson::dom::document doc;
    Document() = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document() {
      doc.tape.release();
      doc.string_buf.release();
    }
  };
  struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
  };

  // `bytes` of storage aligned for the tape, from the current block or a
  // new one sized for about `expected` more bytes.
  uint8_t* allocate(size_t bytes, size_t expected);
  void keepCompact(const simdjson::dom::document& parsed, Document& out, size_t expected);

  // Rows view their documents by address, which a deque keeps stable.
  std::deque<Document> documents_;
  // Documents are carved from a few large blocks rather than allocated one
  // by one: a file has tens of thousands of rows, and per-row allocations
  // cost as much as parsing them. Blocks go back to a per-thread pool when
  // the Transcript ends, so the next file writes into memory still in cache.
  std::vector<Block> blocks_;
  uint8_t* free_ = nullptr;
  size_t freeBytes_ = 0;
};

// Lookups on a decoded JSON object, as both log parsers read every field.
namespace lookup {

// The value when it is a JSON string.
std::optional<std::string_view> text(simdjson::dom::object object, std::string_view key);
// The value when it is a JSON object.
std::optional<simdjson::dom::object> object(simdjson::dom::object object, std::string_view key);
// The value when it is a non-boolean JSON number, 0 <= n <= 1e12, without
// fractional part (3.0 counts as 3).
std::optional<int64_t> count(simdjson::dom::object object, std::string_view key);
// True for JSON true or the number 1; false for everything else.
bool flag(simdjson::dom::object object, std::string_view key);
// True when the key is present, whatever its value (null included).
bool has(simdjson::dom::object object, std::string_view key);

// The same tests on a value already in hand, for readers that walk an
// object's members once instead of looking up key after key.
std::optional<std::string_view> text(simdjson::dom::element value);
std::optional<simdjson::dom::object> object(simdjson::dom::element value);
std::optional<int64_t> count(simdjson::dom::element value);
bool flag(simdjson::dom::element value);

}  // namespace lookup

}  // namespace tq
