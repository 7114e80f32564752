// What the log benchmarks share: the list of a corpus's *.jsonl files, a
// file read into a reused padded buffer, a bare simdjson pass over every
// line (the ceiling the parsers are compared with), and a thread CPU clock.
#pragma once

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "core/support/file_io.h"

namespace tq::bench {

// The thread's CPU time: other work on a shared machine then disturbs the
// figures far less than it does wall time, and one thread is what is measured.
struct ThreadClock {
  using duration = std::chrono::nanoseconds;
  static duration now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }
};

template <class Duration>
double seconds(Duration d) {
  return std::chrono::duration<double>(d).count();
}

// Every regular *.jsonl file under `root`, sorted; empty when none or when
// the folder cannot be listed.
inline std::vector<std::filesystem::path> jsonlFiles(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".jsonl") files.push_back(it->path());
  }
  if (ec) files.clear();
  std::sort(files.begin(), files.end());
  return files;
}

// Replaces the buffer's content with the file's; false when it cannot be read.
inline bool load(const std::filesystem::path& path, ReadBuffer& buffer) {
  buffer.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool withinLimit = true;
  const bool ok = readAll(fd, buffer, std::nullopt, withinLimit).ok();
  ::close(fd);
  return ok;
}

inline bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Parses every non-blank line in place (the buffer's padding lies after the
// last one). Returns the number of lines simdjson rejected; `lines`, when
// given, receives the number of lines parsed.
inline int64_t bareParse(simdjson::dom::parser& parser, std::string_view data, int64_t* lines = nullptr) {
  int64_t bad = 0;
  size_t start = 0;
  while (start <= data.size()) {
    const size_t lf = data.find('\n', start);
    const size_t end = lf == std::string_view::npos ? data.size() : lf;
    const std::string_view line = data.substr(start, end - start);
    if (!isBlank(line)) {
      if (lines) ++*lines;
      simdjson::dom::element root;
      if (parser.parse(reinterpret_cast<const uint8_t*>(line.data()), line.size(), false).get(root)) ++bad;
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return bad;
}

}  // namespace tq::bench
