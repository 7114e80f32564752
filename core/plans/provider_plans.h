// Provider plans: which plan the user is signed in with at Codex or Claude Code
// and, for Codex, the rate-limit windows and credit balance, learnt by
// running the assistant's own command-line tool. read() never fails: every
// problem becomes a short title in the returned Status. It blocks the calling
// thread for up to the time limit (8 seconds) plus process start-up, keeps no
// state, and may run on several threads at once; its child process, and
// every process that started in the child's process group, is always ended
// before it returns (the child also reaped). Plain C++ on POSIX, no Qt.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records/provider.h"
#include "core/support/decimal.h"

namespace tq::plans {

struct CodexUsage {
  struct Window {
    double usedPercent = 0;  // share of the window used, in percent
    std::optional<int64_t> windowDurationMins;
    std::optional<int64_t> resetsAt;  // seconds since 1970-01-01 UTC

    // "5h 55% left": the window's length in days, hours or minutes and the
    // share left, a percentage with 0 or 1 fraction digits in `locale` (empty:
    // the user's). None when the share is not 0 to 100, the length is unknown
    // or the window has reset already (`resetsAt` not after `nowUnixSeconds`).
    std::optional<std::string> label(double nowUnixSeconds, const std::string& locale = "") const;

    bool operator==(const Window&) const = default;
  };

  std::vector<Window> windows;  // primary, then secondary, when readable
  std::optional<Decimal> creditBalance;  // absent when unlimited or not reported

  bool operator==(const CodexUsage&) const = default;
};

struct Status {
  std::string title;  // "ChatGPT Plus", "Signed out", "Tool unavailable", ...
  std::optional<std::string> subscription = std::nullopt;  // the recognised plan in lower case: "plus"
  std::optional<CodexUsage> codexUsage = std::nullopt;  // only for a Codex ChatGPT sign-in
  // For "Tool unavailable": the folders searched, in order.
  std::vector<std::string> searchedFolders = {};

  bool operator==(const Status&) const = default;
};

// Where to look and how long to wait; the defaults are what the application
// uses.
struct ReadOptions {
  // The user's home folder (homeFolder() in core/support/file_io.h) when empty.
  std::string home;
  // Searched in order for the tool. None: toolFolders() in
  // core/plans/tool_folders.h for this process's environment and `home`.
  // The tool runs with a PATH of the folder it was found in, then these
  // folders, then /usr/bin and /bin: a Node.js tool finds the `node` it was
  // installed with beside it, before any other.
  std::optional<std::vector<std::string>> toolFolders;
  // Tried for Codex before the tool folders: the copy inside the ChatGPT
  // desktop application, where one is installed under that path (on a usual
  // Linux system there is none and the check costs one failed stat).
  std::string codexAppPath = "/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex";
  // Counted from just after the tool starts.
  std::chrono::steady_clock::duration timeLimit = std::chrono::seconds(8);
};

Status read(Provider provider);
Status read(Provider provider, const ReadOptions& options);

// The status of a read that got no usable answer: "Plan unavailable".
Status unavailable();

}  // namespace tq::plans
