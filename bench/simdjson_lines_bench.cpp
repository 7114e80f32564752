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

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR   (parses every line of every *.jsonl under DIR)\n", argv[0]);
    return 2;
  }
  const auto start = Clock::now();
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(argv[1], ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".jsonl") files.push_back(it->path());
  }
  if (ec || files.empty()) {
    std::fprintf(stderr, "no *.jsonl files under %s\n", argv[1]);
    return 1;
  }
  std::sort(files.begin(), files.end());

  tq::ReadBuffer buffer(simdjson::SIMDJSON_PADDING);
  simdjson::dom::parser parser;
  uint64_t bytes = 0;
  int64_t lines = 0, rejected = 0;
  Clock::duration readTime{}, parseTime{};
  for (const fs::path& path : files) {
    const auto t0 = Clock::now();
    buffer.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool within = true;
    if (fd < 0 || !tq::readAll(fd, buffer, std::nullopt, within).ok()) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    ::close(fd);
    const auto t1 = Clock::now();
    // Each line is parsed in place: the rest of the buffer, then its padding,
    // lies after it.
    const std::string_view data = buffer.view();
    size_t begin = 0;
    while (begin < data.size()) {
      size_t newline = data.find('\n', begin);
      if (newline == std::string_view::npos) newline = data.size();
      const std::string_view line = data.substr(begin, newline - begin);
      if (!isBlank(line)) {
        ++lines;
        simdjson::dom::element root;
        if (parser.parse(reinterpret_cast<const uint8_t*>(line.data()), line.size(), false).get(root)) ++rejected;
      }
      begin = newline + 1;
    }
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
