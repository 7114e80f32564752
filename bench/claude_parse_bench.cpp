// Speed and memory of reading Claude Code transcripts, on a corpus folder as
// make-corpus writes it (every *.jsonl under DIR/claude). Each file is read
// once into a reused, padded buffer, then:
//   - parsed line by line with a bare simdjson DOM parser (the ceiling),
//   - turned into drafts by ClaudeTranscript::parse (what an import pays).
// Both timings are this thread's CPU time (page faults included), the best of
// a few alternating rounds per file, so that other work on a busy machine
// disturbs the figures and their ratio as little as possible.
// Prints one key=value line per figure. Usage: claude_parse_bench DIR
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "core/logs/claude_transcript.h"
#include "bench/bench_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = tq::bench::ThreadClock;
using tq::bench::bareParse;
using tq::bench::seconds;

constexpr int kRounds = 3;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR   (reads every *.jsonl under CORPUS_DIR/claude)\n", argv[0]);
    return 2;
  }
  const fs::path root = fs::path(argv[1]) / "claude";
  const std::vector<fs::path> files = tq::bench::jsonlFiles(root);
  if (files.empty()) {
    std::fprintf(stderr, "no *.jsonl files under %s\n", root.c_str());
    return 1;
  }

  tq::ReadBuffer buffer(simdjson::SIMDJSON_PADDING);
  simdjson::dom::parser parser;
  uint64_t bytes = 0;
  int64_t domRejected = 0, malformed = 0, drafts = 0, samples = 0;
  Clock::duration domTime{}, parseTime{};

  for (const fs::path& path : files) {
    if (!tq::bench::load(path, buffer)) {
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
      auto t0 = Clock::now();
      rejected = bareParse(parser, data);
      auto t1 = Clock::now();
      parsed = tq::ClaudeTranscript::parse(data, fallbackID);
      auto t2 = Clock::now();
      bestDom = std::min(bestDom, t1 - t0);
      bestParse = std::min(bestParse, t2 - t1);
    }
    domRejected += rejected;
    domTime += bestDom;
    parseTime += bestParse;

    malformed += parsed.malformed;
    drafts += static_cast<int64_t>(parsed.drafts.size());
    for (const tq::Draft& d : parsed.drafts) samples += static_cast<int64_t>(d.samples.size());
  }

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double mb = static_cast<double>(bytes) / 1e6;
  const double domRate = mb / seconds(domTime);
  const double parseRate = mb / seconds(parseTime);

  std::printf("claude.files=%zu\n", files.size());
  std::printf("claude.mb=%.1f\n", mb);
  std::printf("claude.drafts=%lld\n", static_cast<long long>(drafts));
  std::printf("claude.samples=%lld\n", static_cast<long long>(samples));
  std::printf("claude.malformed_lines=%lld\n", static_cast<long long>(malformed));
  std::printf("claude.dom_rejected_lines=%lld\n", static_cast<long long>(domRejected));
  std::printf("claude.dom_mb_s=%.0f\n", domRate);
  std::printf("claude.parse_mb_s=%.0f\n", parseRate);
  std::printf("claude.parse_to_dom_ratio=%.2f\n", parseRate / domRate);
  std::printf("claude.peak_rss_mb=%.1f\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
