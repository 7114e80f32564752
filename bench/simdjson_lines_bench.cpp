// The floor under any import: every non-blank line of every *.jsonl file
// under a folder parsed with a bare simdjson DOM parser, on one thread, with
// one reused parser and one reused read buffer. Nothing is kept. Compressed
// files are not read (compare with a corpus made with --zst-fraction 0).
// Prints one key=value line per figure. Usage: simdjson_lines_bench DIR
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "core/support/file_io.h"
#include "bench/bench_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tq::bench::seconds;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR   (parses every line of every *.jsonl under DIR)\n", argv[0]);
    return 2;
  }
  const auto start = Clock::now();
  const std::vector<fs::path> files = tq::bench::jsonlFiles(argv[1]);
  if (files.empty()) {
    std::fprintf(stderr, "no *.jsonl files under %s\n", argv[1]);
    return 1;
  }

  tq::ReadBuffer buffer(simdjson::SIMDJSON_PADDING);
  simdjson::dom::parser parser;
  uint64_t bytes = 0;
  int64_t lines = 0, rejected = 0;
  Clock::duration readTime{}, parseTime{};
  for (const fs::path& path : files) {
    const auto t0 = Clock::now();
    if (!tq::bench::load(path, buffer)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    const auto t1 = Clock::now();
    const std::string_view data = buffer.view();
    rejected += tq::bench::bareParse(parser, data, &lines);
    readTime += t1 - t0;
    parseTime += Clock::now() - t1;
    bytes += data.size();
  }
  const double total = seconds(Clock::now() - start);
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("simdjson.files=%zu\n", files.size());
  std::printf("simdjson.mb=%.1f\n", mb);
  std::printf("simdjson.lines=%lld\n", static_cast<long long>(lines));
  std::printf("simdjson.rejected_lines=%lld\n", static_cast<long long>(rejected));
  std::printf("simdjson.read_seconds=%.3f\n", seconds(readTime));
  std::printf("simdjson.parse_seconds=%.3f\n", seconds(parseTime));
  std::printf("simdjson.seconds=%.3f\n", total);
  std::printf("simdjson.mb_s=%.0f\n", mb / total);
  std::printf("simdjson.parse_mb_s=%.0f\n", mb / seconds(parseTime));
  return 0;
}
