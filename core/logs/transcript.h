// Transcript: the rows of one JSON-lines log, decoded one at a time as its
// lines stream past (see LineReader). A byte-order mark opening a line is
// skipped; blank lines are skipped; a line that is not a JSON object, or is
// longer than the reader's line limit, is counted in `malformed`; an object
// without a usable "timestamp" (ISO 8601 with a zone) is dropped without
// being counted. An integer beyond the 64-bit range decodes as null. Never
// fails: whether the bytes themselves could be read is the LineReader's to
// say. Not thread-safe; one per stream and thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "core/logs/line_reader.h"
#include "core/support/instant.h"

namespace tq {

class Transcript {
 public:
  struct Row {
    int64_t index = 0;  // line number from 0, counting every line
    simdjson::dom::object value;
    Instant date = 0;
    std::string_view line;  // the text the value was decoded from
  };

  explicit Transcript(LineReader& lines) : lines_(lines) {}
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  // The next row. Its value and line stay valid until the next call to next()
  // or decode(). False at the end of the lines.
  bool next(Row& row);

  // Decodes one line held elsewhere into `row` (a line that next() handed
  // out earlier and a reader kept): true when it is a row. `line` must be
  // followed by LineReader::kPadding readable bytes.
  bool decode(std::string_view line, int64_t index, Row& row);

  int64_t malformed() const { return malformed_; }

 private:
  enum class Outcome { row, skipped, malformed };
  Outcome read(std::string_view line, int64_t index, Row& row);

  LineReader& lines_;
  int64_t malformed_ = 0;
  std::string repaired_;  // a line with its huge integers taken out, padded
  // A line too long for the thread's shared parser gets one of its own,
  // kept while its row is in use; only one such parser exists at a time in
  // the whole process, which bounds what large lines cost together.
  std::unique_ptr<simdjson::dom::parser> largeParser_;
  std::unique_lock<std::mutex> largeLine_;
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
