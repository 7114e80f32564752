// A one-line progress bar redrawn in place on a terminal; silent otherwise.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tq::cli {

class ProgressBar {
 public:
  ProgressBar(std::FILE* out, bool enabled) : out_(out), enabled_(enabled) {}
  ~ProgressBar() { finish(); }

  void update(uint64_t bytesDone, uint64_t bytesTotal, int64_t filesDone, int64_t filesTotal);
  // Clears the line.
  void finish();

 private:
  std::FILE* out_;
  bool enabled_;
  bool drawn_ = false;
  int lastPermille_ = -1;
};

}  // namespace tq::cli
