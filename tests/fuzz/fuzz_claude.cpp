// Claude Code transcripts from arbitrary bytes. The first byte picks the file
// name ('a' a sub-agent's transcript, anything else a session's), the rest is
// the file. Besides not crashing, the parse must not depend on how the bytes
// arrive, and must keep its promises about drafts.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "core/logs/claude_transcript.h"
#include "tests/logs/trickle_source.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view fallbackID = data[0] == 'a' ? "agent-7f" : "session";
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  const tq::ParsedFile file = tq::ClaudeTranscript::parse(input, fallbackID);

  // Reads that cut lines anywhere change nothing.
  tq::TrickleSource source(input, 1 + size % 61);
  tq::LineReader lines(source);
  const tq::ParsedFile trickled = tq::ClaudeTranscript::parse(lines, fallbackID);
  check(trickled.malformed == file.malformed);
  check(trickled.drafts == file.drafts);

  std::set<std::string_view> ids;
  for (const tq::Draft& draft : file.drafts) {
    check(ids.insert(draft.id).second);
    check(draft.id.view().rfind("claude:", 0) == 0);
    check(draft.incomplete == (file.malformed > 0 || (draft.prompt && draft.samples.empty())));
    std::set<std::string_view> sampleIDs;
    for (const tq::Sample& sample : draft.samples) {
      check(sampleIDs.insert(sample.id).second);
      check(sample.tokens.total() >= 1);
      check(sample.hourCacheWrite <= sample.tokens.cacheWrite);
    }
  }
  return 0;
}
