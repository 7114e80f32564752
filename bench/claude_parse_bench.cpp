// Speed and memory of reading Claude Code transcripts, on a corpus folder as
// make-corpus writes it (every *.jsonl under DIR/claude). Each file is read
// once into a reused, padded buffer, then:
//   - parsed line by line with a bare simdjson DOM parser (the ceiling),
//   - turned into drafts by ClaudeTranscript::parse (what an import pays),
//   - turned into a Transcript whose memory is compared with the file size.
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
#include "core/logs/transcript.h"

namespace {

namespace fs = std::filesystem;

// CPU time of the calling thread.
struct Clock {
  using duration = std::chrono::nanoseconds;
  static duration now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }
};

// Grows, never shrinks, and always leaves SIMDJSON_PADDING zero bytes after
// the file's content.
class PaddedBuffer {
 public:
  bool load(const fs::path& path) {
    size_ = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::error_code ec;
    const size_t expected = static_cast<size_t>(fs::file_size(path, ec));
    reserve(ec ? 0 : expected);
    while (true) {
      if (size_ == capacity_) reserve(capacity_ * 2 + 65536);
      const size_t n = std::fread(data_.get() + size_, 1, capacity_ - size_, f);
      if (n == 0) break;
      size_ += n;
    }
    std::fclose(f);
    std::memset(data_.get() + size_, 0, simdjson::SIMDJSON_PADDING);
    return true;
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  void reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    std::unique_ptr<char[]> bigger(new char[capacity + simdjson::SIMDJSON_PADDING]);
    if (size_) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

bool isBlank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Returns the number of lines simdjson rejected.
int64_t bareParse(simdjson::dom::parser& parser, std::string_view data) {
  int64_t bad = 0;
  size_t start = 0;
  while (start <= data.size()) {
    size_t lf = data.find('\n', start);
    size_t end = lf == std::string_view::npos ? data.size() : lf;
    std::string_view line = data.substr(start, end - start);
    if (!line.empty() && !isBlank(line)) {
      simdjson::dom::element root;
      if (parser.parse(reinterpret_cast<const uint8_t*>(line.data()), line.size(), false).get(root)) ++bad;
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return bad;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

constexpr int kRounds = 3;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR   (reads every *.jsonl under CORPUS_DIR/claude)\n", argv[0]);
    return 2;
  }
  const fs::path root = fs::path(argv[1]) / "claude";
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".jsonl") files.push_back(it->path());
  }
  if (ec || files.empty()) {
    std::fprintf(stderr, "no *.jsonl files under %s\n", root.c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());

  PaddedBuffer buffer;
  simdjson::dom::parser parser;
  uint64_t bytes = 0;
  int64_t domRejected = 0, malformed = 0, drafts = 0, samples = 0;
  Clock::duration domTime{}, parseTime{};
  double worstMemoryRatio = 0;
  uint64_t rowsMemory = 0;
  std::string worstFile;

  for (const fs::path& path : files) {
    if (!buffer.load(path)) {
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
      parsed = tq::ClaudeTranscript::parse(data, fallbackID, true);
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

    if (!data.empty()) {
      tq::Transcript transcript(data, true);
      rowsMemory += transcript.memoryBytes();
      const double ratio = static_cast<double>(transcript.memoryBytes()) / static_cast<double>(data.size());
      if (ratio > worstMemoryRatio) {
        worstMemoryRatio = ratio;
        worstFile = path.string();
      }
    }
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
  std::printf("claude.rows_memory_ratio=%.2f\n", static_cast<double>(rowsMemory) / static_cast<double>(bytes));
  std::printf("claude.max_rows_memory_ratio=%.2f\n", worstMemoryRatio);
  std::printf("claude.max_rows_memory_file=%s\n", worstFile.c_str());
  return 0;
}
