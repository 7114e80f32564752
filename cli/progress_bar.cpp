/*
 * Draws the import's progress over the same terminal line. An update redraws only when the
 * permille changes or the last file is done, and finish() wipes the line so that other output can
 * follow.
 */
#include "cli/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace tq::cli {

namespace {

// Columns of the terminal behind `out`; 80 when it does not say.
int columnsOf(std::FILE* out) {
  winsize size{};
  if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

void ProgressBar::update(uint64_t bytesDone, uint64_t bytesTotal, int64_t filesDone, int64_t filesTotal) {
  if (!enabled_) return;
  // With no bytes to read the bar counts as full, which also avoids a division by zero.
  int permille = bytesTotal ? static_cast<int>(bytesDone * 1000 / bytesTotal) : 1000;
  if (permille == lastPermille_ && filesDone != filesTotal) return;  // redraw only when it moves
  lastPermille_ = permille;
  // The line must never wrap, or every redraw starts a new one.
  const std::string files =
      "  " + std::to_string(filesDone) + "/" + std::to_string(filesTotal) + " files";
  const std::string percent = "] " + std::to_string(permille / 10) + "%";
  // One column stays free, so the cursor does not reach the edge.
  const int columns = columnsOf(out_) - 1;
  int width = 30;
  std::string line;
  // Tries with the file count first. On 40 columns, "] 45%" and "  3/9 files" leave 39 - 30 = 9
  // for the bar, under 10, so the count is dropped and the bar gets 20.
  for (bool withFiles : {true, false}) {
    const int rest = static_cast<int>(sizeof "Reading logs [" - 1 + percent.size() + (withFiles ? files.size() : 0));
    width = std::min(30, columns - rest);
    if (width >= 10 || !withFiles) {
      if (width > 0) {
        int filled = permille * width / 1000;
        line = "Reading logs [" + std::string(static_cast<size_t>(filled), '#') +
               std::string(static_cast<size_t>(width - filled), '.') + percent + (withFiles ? files : "");
      } else {
        line = std::to_string(permille / 10) + "%";
      }
      break;
    }
  }
  // Clears to the end of the line, as the new text may be shorter.
  std::fprintf(out_, "\r%s\033[K", line.c_str());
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
