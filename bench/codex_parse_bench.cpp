// Speed of reading Codex session logs, on a corpus folder as make-corpus
// writes it (every plain *.jsonl under DIR/codex; compressed files are left
// out, their cost is the zstd child's). Each file is read once into one
// reused, padded buffer, then:
//   - parsed line by line with a bare simdjson DOM parser (the ceiling),
//   - turned into drafts by Transcript + CodexTranscript::parse, one thread
//     (what an import pays).
// Both timings take the best of a few rounds per file, in thread CPU time, so
// that a busy machine disturbs the ratio between them as little as possible.
// The token sums let a run be checked against the corpus's own totals
// (corpus-totals.json, "totals_uncompressed").
// Prints one key=value line per figure. Usage: codex_parse_bench DIR
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "core/logs/codex_transcript.h"
#include "core/support/file_io.h"
#include "bench/bench_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = tq::bench::ThreadClock;
using tq::bench::bareParse;
using tq::bench::load;
using tq::bench::seconds;

constexpr int kRounds = 3;

long long ll(int64_t v) { return static_cast<long long>(v); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR   (reads every plain *.jsonl under CORPUS_DIR/codex)\n", argv[0]);
    return 2;
  }
  const fs::path root = fs::path(argv[1]) / "codex";
  const std::vector<fs::path> files = tq::bench::jsonlFiles(root);
  if (files.empty()) {
    std::fprintf(stderr, "no *.jsonl files under %s\n", root.c_str());
    return 1;
  }

  tq::ReadBuffer buffer(simdjson::SIMDJSON_PADDING);
  simdjson::dom::parser parser;
  uint64_t bytes = 0;
  int64_t domRejected = 0, malformed = 0, drafts = 0, prompts = 0, samples = 0, incomplete = 0;
  tq::Tokens tokens;
  Clock::duration domTime{}, parseTime{};

  for (const fs::path& path : files) {
    if (!load(path, buffer)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    const std::string_view data = buffer.view();
    bytes += data.size();

    const std::string fallbackID = path.stem().string();
    Clock::duration bestDom = Clock::duration::max(), bestParse = Clock::duration::max();
    int64_t rejected = 0;
    tq::ParsedFile parsed;
    for (int round = 0; round < kRounds; ++round) {
      const auto t0 = Clock::now();
      rejected = bareParse(parser, data);
      bestDom = std::min(bestDom, Clock::now() - t0);
    }
    for (int round = 0; round < kRounds; ++round) {
      const auto t0 = Clock::now();
      tq::ParsedFile result = tq::CodexTranscript::parse(data, fallbackID);
      bestParse = std::min(bestParse, Clock::now() - t0);
      parsed = std::move(result);  // the previous round's drafts go outside the timing
    }
    domRejected += rejected;
    domTime += bestDom;
    parseTime += bestParse;

    malformed += parsed.malformed;
    drafts += static_cast<int64_t>(parsed.drafts.size());
    for (const tq::Draft& d : parsed.drafts) {
      prompts += d.prompt ? 1 : 0;
      incomplete += d.incomplete ? 1 : 0;
      samples += static_cast<int64_t>(d.samples.size());
      for (const tq::Sample& s : d.samples) tokens += s.tokens;
    }
  }

  const double mb = static_cast<double>(bytes) / 1e6;
  const double domRate = mb / seconds(domTime);
  const double parseRate = mb / seconds(parseTime);

  std::printf("codex.files=%zu\n", files.size());
  std::printf("codex.mb=%.1f\n", mb);
  std::printf("codex.drafts=%lld\n", ll(drafts));
  std::printf("codex.prompts=%lld\n", ll(prompts));
  std::printf("codex.incomplete_drafts=%lld\n", ll(incomplete));
  std::printf("codex.samples=%lld\n", ll(samples));
  // As the logs count them: input includes the cached part, output the reasoning.
  std::printf("codex.input_tokens=%lld\n", ll(tokens.totalInput()));
  std::printf("codex.cached_input_tokens=%lld\n", ll(tokens.cacheRead));
  std::printf("codex.output_tokens=%lld\n", ll(tokens.output));
  std::printf("codex.reasoning_tokens=%lld\n", ll(tokens.reasoning));
  std::printf("codex.malformed_lines=%lld\n", ll(malformed));
  std::printf("codex.dom_rejected_lines=%lld\n", ll(domRejected));
  std::printf("codex.dom_mb_s=%.0f\n", domRate);
  std::printf("codex.parse_mb_s=%.0f\n", parseRate);
  std::printf("codex.parse_to_dom_ratio=%.2f\n", parseRate / domRate);
  return 0;
}
