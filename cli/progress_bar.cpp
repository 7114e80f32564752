#include "cli/progress_bar.h"

#include <string>

namespace tq::cli {

void ProgressBar::update(uint64_t bytesDone, uint64_t bytesTotal, int64_t filesDone, int64_t filesTotal) {
  if (!enabled_) return;
  int permille = bytesTotal ? static_cast<int>(bytesDone * 1000 / bytesTotal) : 1000;
  if (permille == lastPermille_ && filesDone != filesTotal) return;  // redraw only when it moves
  lastPermille_ = permille;
  constexpr int kWidth = 30;
  int filled = permille * kWidth / 1000;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  std::fprintf(out_, "\rReading logs [%s] %3d%%  %lld/%lld files", bar.c_str(), permille / 10,
               static_cast<long long>(filesDone), static_cast<long long>(filesTotal));
  std::fflush(out_);
  drawn_ = true;
}

void ProgressBar::finish() {
  if (!drawn_) return;
  std::fprintf(out_, "\r\033[K");
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace tq::cli
