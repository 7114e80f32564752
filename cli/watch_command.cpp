// tallyquill watch: today in the terminal, kept up to date like top. The
// store watches the log folders (see ReceiptStore::setWatching), so the
// refresh each second looks at no log while nothing changes; ncurses draws
// only what changed between two screens, which keeps it steady over SSH
// and inside tmux. Standard output that is no terminal gets the same lines
// once, without the screen handling.
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/watch_screen.h"
#include "core/logs/log_locations.h"
#include "core/receipts/receipt_store.h"
#include "core/support/instant.h"

namespace tq::cli {

namespace {

// Between two refreshes: a change in the logs shows within about this, and
// a quiet refresh costs a look at the watch's events.
constexpr int kTickMillis = 1000;

volatile std::sig_atomic_t stopRequested = 0;
extern "C" void requestStop(int) { stopRequested = 1; }

struct Today {
  LocalDate date;
  std::vector<Receipt> receipts;
  std::optional<std::string> note;  // what went wrong, shown in brackets in the heading
};

std::string headingNote(const Today& today) { return today.note ? "(" + *today.note + ")" : ""; }

// The day's receipts after one refresh of `store`.
Today refreshToday(ReceiptStore& store, const Calendar& calendar) {
  Today today;
  today.date = calendar.dayOf(currentInstant());
  auto report = store.refresh(BillingPreferences{}, std::nullopt, {}, windowAround(today.date, calendar));
  if (!report.ok()) {
    today.note = report.error().message;
    return today;
  }
  if (report->notSaved) today.note = "not saved";
  for (const Receipt& r : *report->receipts) {
    if (calendar.isOn(r.date, today.date)) today.receipts.push_back(r);
  }
  return today;
}

void draw(const std::vector<WatchLine>& lines) {
  erase();
  const int rows = LINES, cols = COLS;
  for (int y = 0; y < rows && y < static_cast<int>(lines.size()); ++y) {
    if (lines[y].strong) attron(A_BOLD);
    // The bottom-right cell is left alone: writing it scrolls some terminals.
    mvaddnstr(y, 0, lines[y].text.c_str(), -1);
    if (lines[y].strong) attroff(A_BOLD);
  }
  const char* help = "q quits";
  if (rows > 1 && cols > 10) mvaddnstr(rows - 1, 0, help, -1);
  refresh();
}

int printOnce(ReceiptStore& store) {
  const Calendar calendar = Calendar::current();
  Today today = refreshToday(store, calendar);
  if (today.note && today.receipts.empty()) {
    printError(*today.note);
    return 1;
  }
  for (const WatchLine& line : watchLines(today.receipts, today.date, calendar, 100, std::nullopt, headingNote(today))) {
    std::printf("%s\n", line.text.c_str());
  }
  return finishOutput();
}

int runLive(ReceiptStore& store) {
  struct sigaction action {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);

  // ncurses writes characters beyond ASCII only in a UTF-8 locale: the
  // times, dots and ellipses of the lines need one even where the user's
  // locale is missing (the C locale of a bare SSH session).
  if (std::string_view(nl_langinfo(CODESET)) != "UTF-8") std::setlocale(LC_CTYPE, "C.UTF-8");
  initscr();
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  curs_set(0);
  const Calendar calendar = Calendar::current();
  draw(watchLines({}, calendar.dayOf(currentInstant()), calendar, COLS, LINES - 1, "reading the logs\xE2\x80\xA6"));

  Today today = refreshToday(store, calendar);
  std::vector<WatchLine> shown;
  auto nextRefresh = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTickMillis);
  bool redraw = true;
  while (!stopRequested) {
    if (redraw) {
      std::vector<WatchLine> lines = watchLines(today.receipts, today.date, calendar, COLS, LINES - 1, headingNote(today));
      draw(lines);
      shown = std::move(lines);
      redraw = false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextRefresh - std::chrono::steady_clock::now());
    pollfd in{STDIN_FILENO, POLLIN, 0};
    ::poll(&in, 1, std::max<int>(0, static_cast<int>(left.count())));
    for (int key = getch(); key != ERR; key = getch()) {
      if (key == 'q' || key == 'Q') stopRequested = 1;
      if (key == KEY_RESIZE) redraw = true;
    }
    if (in.revents & (POLLHUP | POLLERR)) stopRequested = 1;  // the terminal went away
    if (std::chrono::steady_clock::now() >= nextRefresh) {
      Today next = refreshToday(store, calendar);
      if (next.date != today.date || next.note != today.note || next.receipts != today.receipts) {
        today = std::move(next);
        redraw = true;
      }
      nextRefresh = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTickMillis);
    }
  }
  endwin();
  return 0;
}

}  // namespace

int watchCommand(const WatchOptions& options) {
  auto store = ReceiptStore::open(ledgerPath(options.import), LogLocations::standard());
  if (!store.ok()) {
    printError(store.error().message);
    return 1;
  }
  if (!::isatty(STDOUT_FILENO) || !::isatty(STDIN_FILENO)) return printOnce(**store);
  (*store)->setWatching(true);
  // The snapshot is written again at most every few minutes while logs grow.
  (*store)->setSnapshotPause(std::chrono::minutes(5));
  return runLive(**store);
}

}  // namespace tq::cli
