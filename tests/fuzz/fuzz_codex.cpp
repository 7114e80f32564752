// Any bytes as a Codex session log. Besides not crashing, the parser must keep
// the promises the receipt store and the reconciler rely on, and how the
// bytes arrive must not change the drafts.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "core/logs/codex_transcript.h"
#include "core/logs/line_reader.h"
#include "tests/logs/trickle_source.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool nonNegative(const tq::Tokens& t) {
  return t.input >= 0 && t.cacheRead >= 0 && t.cacheWrite >= 0 && t.output >= 0 && t.reasoning >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  tq::ParsedFile file = tq::CodexTranscript::parse(bytes, "fuzz");
  for (const tq::Draft& draft : file.drafts) {
    check(draft.id.starts_with("codex:"));
    check(draft.prompt || !draft.samples.empty());
    check(file.malformed == 0 || draft.incomplete);
    check(!draft.linkKey || draft.linkKey->starts_with("codex:"));
    check(!draft.parentKey || draft.parentKey->starts_with("codex:"));
    for (const tq::Sample& sample : draft.samples) {
      check(sample.id.starts_with("codex:"));
      check(nonNegative(sample.tokens) && sample.tokens.total() > 0);
      check(sample.tokens.reasoning <= sample.tokens.output);
    }
  }

  // Reads that cut lines anywhere, and rows held for a late session row
  // past the point where the log is read a second time, change nothing.
  tq::TrickleSource source(bytes, 1 + size % 61);
  tq::LineReader lines(source);
  tq::ParsedFile trickled = tq::CodexTranscript::parse(lines, "fuzz", size % 3 == 0 ? 0 : size);
  check(trickled.malformed == file.malformed);
  check(trickled.drafts == file.drafts);

  // The prompt of a message always lies within the message.
  if (std::optional<std::string_view> prompt = tq::CodexTranscript::promptText(bytes)) {
    check(prompt->empty() || (prompt->data() >= bytes.data() && prompt->data() + prompt->size() <= bytes.data() + size));
  }
  return 0;
}
