// A ByteSource over a string that hands out at most `chunk` bytes per read,
// so that lines straddle reads at every position a test or fuzz input picks.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/logs/line_reader.h"

namespace tq {

class TrickleSource : public ByteSource {
 public:
  TrickleSource(std::string_view bytes, size_t chunk) : bytes_(bytes), chunk_(std::max<size_t>(chunk, 1)) {}

  Expected<size_t> read(char* out, size_t size) override {
    const size_t n = std::min({size, chunk_, bytes_.size() - offset_});
    if (n) std::memcpy(out, bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  Status restart() override {
    offset_ = 0;
    ++restarts;
    return okStatus();
  }

  int restarts = 0;

 private:
  std::string_view bytes_;
  size_t chunk_;
  size_t offset_ = 0;
};

}  // namespace tq
