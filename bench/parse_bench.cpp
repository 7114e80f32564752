// Speed of the two log parsers, on a corpus folder as make-corpus writes it:
// every plain *.jsonl under DIR/codex or DIR/claude (compressed files are left
// out, their cost is the zstd child's). Each file is read once into one
// reused, padded buffer, then, in alternating rounds:
//   - parsed line by line with a bare simdjson DOM parser (the ceiling),
//   - turned into drafts by the provider's parser, one thread (what an
//     import pays).
// Both timings take the best of a few rounds per file, in thread CPU time
// (page faults included), so that a busy machine disturbs the figures and the
// ratio between them as little as possible; the drafts of one round are freed
// outside the timing of the next. Codex also sums its tokens, so that a run
// can be checked against the corpus's own totals (corpus-totals.json,
// "totals_uncompressed"); Claude Code gives the process's peak memory.
// Prints one key=value line per figure, each named after the provider.
// Usage: parse_bench codex|claude DIR
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "bench/bench_support.h"
#include "core/logs/claude_transcript.h"
#include "core/logs/codex_transcript.h"
#include "core/support/file_io.h"

namespace {

namespace fs = std::filesystem;
using Clock = tq::bench::ThreadClock;

constexpr int kRounds = 3;

long long ll(int64_t v) { return static_cast<long long>(v); }

// One parser under test, and which of the figures beyond the common ones
// its runs report.
struct Subject {
  const char* name;  // the corpus folder, and the prefix of every figure
  tq::ParsedFile (*parse)(std::string_view data, std::string_view fallbackID);
  bool tokenFigures;  // prompts, incomplete drafts and token sums
  bool peakMemory;    // the process's peak resident memory
};

tq::ParsedFile parseCodex(std::string_view data, std::string_view fallbackID) {
  return tq::CodexTranscript::parse(data, fallbackID);
}
tq::ParsedFile parseClaude(std::string_view data, std::string_view fallbackID) {
  return tq::ClaudeTranscript::parse(data, fallbackID);
}

constexpr Subject kSubjects[] = {
    {"codex", parseCodex, true, false},
    {"claude", parseClaude, false, true},
};

struct Figures {
  uint64_t bytes = 0;
  int64_t domRejected = 0, malformed = 0, drafts = 0, prompts = 0, samples = 0, incomplete = 0;
  tq::Tokens tokens;
  Clock::duration domTime{}, parseTime{};
};

// Reads and times every file; false (after a message) when one cannot be read.
bool measure(const Subject& subject, const std::vector<fs::path>& files, Figures& out) {
  tq::ReadBuffer buffer(simdjson::SIMDJSON_PADDING);
  simdjson::dom::parser parser;
  for (const fs::path& path : files) {
    if (!tq::bench::load(path, buffer)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return false;
    }
    const std::string_view data = buffer.view();
    out.bytes += data.size();

    const std::string fallbackID = path.stem().string();
    Clock::duration bestDom = Clock::duration::max(), bestParse = Clock::duration::max();
    int64_t rejected = 0;
    tq::ParsedFile parsed;
    for (int round = 0; round < kRounds; ++round) {
      const auto t0 = Clock::now();
      rejected = tq::bench::bareParse(parser, data);
      const auto t1 = Clock::now();
      tq::ParsedFile result = subject.parse(data, fallbackID);
      const auto t2 = Clock::now();
      bestDom = std::min(bestDom, t1 - t0);
      bestParse = std::min(bestParse, t2 - t1);
      parsed = std::move(result);  // the previous round's drafts go outside the timing
    }
    out.domRejected += rejected;
    out.domTime += bestDom;
    out.parseTime += bestParse;

    out.malformed += parsed.malformed;
    out.drafts += static_cast<int64_t>(parsed.drafts.size());
    for (const tq::Draft& d : parsed.drafts) {
      out.prompts += d.prompt ? 1 : 0;
      out.incomplete += d.incomplete ? 1 : 0;
      out.samples += static_cast<int64_t>(d.samples.size());
      for (const tq::Sample& s : d.samples) out.tokens += s.tokens;
    }
  }
  return true;
}

void print(const Subject& subject, size_t files, const Figures& f) {
  const double mb = static_cast<double>(f.bytes) / 1e6;
  const double domRate = mb / tq::bench::seconds(f.domTime);
  const double parseRate = mb / tq::bench::seconds(f.parseTime);
  const char* p = subject.name;

  std::printf("%s.files=%zu\n", p, files);
  std::printf("%s.mb=%.1f\n", p, mb);
  std::printf("%s.drafts=%lld\n", p, ll(f.drafts));
  if (subject.tokenFigures) {
    std::printf("%s.prompts=%lld\n", p, ll(f.prompts));
    std::printf("%s.incomplete_drafts=%lld\n", p, ll(f.incomplete));
  }
  std::printf("%s.samples=%lld\n", p, ll(f.samples));
  if (subject.tokenFigures) {
    // As the logs count them: input includes the cached part, output the reasoning.
    std::printf("%s.input_tokens=%lld\n", p, ll(f.tokens.totalInput()));
    std::printf("%s.cached_input_tokens=%lld\n", p, ll(f.tokens.cacheRead));
    std::printf("%s.output_tokens=%lld\n", p, ll(f.tokens.output));
    std::printf("%s.reasoning_tokens=%lld\n", p, ll(f.tokens.reasoning));
  }
  std::printf("%s.malformed_lines=%lld\n", p, ll(f.malformed));
  std::printf("%s.dom_rejected_lines=%lld\n", p, ll(f.domRejected));
  std::printf("%s.dom_mb_s=%.0f\n", p, domRate);
  std::printf("%s.parse_mb_s=%.0f\n", p, parseRate);
  std::printf("%s.parse_to_dom_ratio=%.2f\n", p, parseRate / domRate);
  if (subject.peakMemory) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s.peak_rss_mb=%.1f\n", p, static_cast<double>(usage.ru_maxrss) / 1024.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Subject* subject = nullptr;
  if (argc == 3) {
    for (const Subject& s : kSubjects) {
      if (std::strcmp(argv[1], s.name) == 0) subject = &s;
    }
  }
  if (!subject) {
    std::fprintf(stderr, "usage: %s codex|claude CORPUS_DIR   (reads every plain *.jsonl under CORPUS_DIR/<provider>)\n",
                 argv[0]);
    return 2;
  }
  const fs::path root = fs::path(argv[2]) / subject->name;
  const std::vector<fs::path> files = tq::bench::jsonlFiles(root);
  if (files.empty()) {
    std::fprintf(stderr, "no *.jsonl files under %s\n", root.c_str());
    return 1;
  }
  Figures figures;
  if (!measure(*subject, files, figures)) return 1;
  print(*subject, files.size(), figures);
  return 0;
}
