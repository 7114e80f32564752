#include "core/plans/provider_plans.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include "core/plans/plan_replies.h"
#include "core/plans/tool_folders.h"
#include "core/plans/tool_replies.h"
#include "core/support/child_process.h"
#include "core/support/file_io.h"
#include "core/support/program_search.h"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace tq::plans {

namespace {

// Time a tool gets to exit on SIGTERM before it is killed.
constexpr std::chrono::milliseconds kStopGrace{200};

constexpr const char* kPlanUnavailable = "Plan unavailable";

Status titled(std::string title) { return Status{std::move(title), std::nullopt, std::nullopt}; }

// The application's own environment with PATH replaced: the tool's folder
// first, so a Node.js tool runs on the `node` installed beside it, then the
// folders searched, then the system's, so it finds a shell and the usual
// programs even when the application was started with a minimal PATH.
std::vector<std::string> toolEnvironment(const std::string& toolFolder, const std::vector<std::string>& folders) {
  const std::vector<std::string> searched =
      appendingFolders(appendingFolders({toolFolder}, folders), {"/usr/bin", "/bin"});
  std::string path;
  for (const std::string& folder : searched) path += (path.empty() ? "" : ":") + folder;
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, "PATH=", 5) != 0) environment.emplace_back(*entry);
  }
  environment.push_back("PATH=" + path);
  return environment;
}

}  // namespace

std::optional<std::string> CodexUsage::Window::label(double nowUnixSeconds, const std::string& locale) const {
  if (!std::isfinite(usedPercent) || usedPercent < 0 || usedPercent > 100) return std::nullopt;
  if (!windowDurationMins || *windowDurationMins <= 0) return std::nullopt;
  // A window without a reset time still gets a label.
  if (resetsAt && static_cast<double>(*resetsAt) <= nowUnixSeconds) return std::nullopt;

  const int64_t minutes = *windowDurationMins;
  // Uses the largest unit that divides the length exactly: 10080 minutes give "7d", 300 give "5h"
  // and 90 give "90m".
  std::string duration = minutes % 1440 == 0 ? std::to_string(minutes / 1440) + "d"
                         : minutes % 60 == 0 ? std::to_string(minutes / 60) + "h"
                                             : std::to_string(minutes) + "m";

  // The percent unit only adds the sign, so the scale of 10^2 turns a share of 0.55 into 55.
  auto formatter = icu::number::NumberFormatter::withLocale(locale.empty() ? icu::Locale::getDefault()
                                                                           : icu::Locale(locale.c_str()))
                       .unit(icu::MeasureUnit::getPercent())
                       .scale(icu::number::Scale::powerOfTen(2))
                       .precision(icu::number::Precision::minMaxFraction(0, 1));
  UErrorCode status = U_ZERO_ERROR;
  // With usedPercent 12.5 the share is 0.875, shown as "87.5%" in an English locale. Both calls
  // use the same status, and ICU does nothing once it holds a failure, so one check afterwards
  // covers both.
  icu::UnicodeString text = formatter.formatDouble(1 - usedPercent / 100, status).toString(status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string share;
  text.toUTF8String(share);
  return duration + " " + share + " left";
}

Status unavailable() { return titled(kPlanUnavailable); }

Status read(Provider provider) { return read(provider, ReadOptions{}); }

Status read(Provider provider, const ReadOptions& options) {
  const bool codex = provider == Provider::codex;
  const std::string tool = codex ? "codex" : "claude";
  std::string home = options.home.empty() ? homeFolder().string() : options.home;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  const std::vector<std::string> folders =
      options.toolFolders ? *options.toolFolders : toolFolders(ToolSearchPlaces::fromEnvironment(home));

  std::optional<std::string> program;
  if (codex && isExecutableFile(options.codexAppPath)) program = options.codexAppPath;
  if (!program) program = findProgram(tool, folders);
  if (!program) {
    Status status = titled("Tool unavailable");
    status.searchedFolders = folders;
    return status;
  }

  SpawnOptions spawn;
  spawn.inputPipe = codex;
  spawn.workingDirectory = home;
  spawn.environment = toolEnvironment(std::filesystem::path(*program).parent_path().string(), folders);
  // A tool is often a script that starts the real one: ending the group ends
  // both, where ending the script alone would leave the real tool running.
  spawn.ownProcessGroup = true;
  const std::vector<std::string> args =
      codex ? std::vector<std::string>{"app-server", "--listen", "stdio://"} : std::vector<std::string>{"auth", "status"};
  auto child = ChildProcess::spawn(*program, args, spawn);
  if (!child) return unavailable();

  Replies replies(child->outputFd(), options.timeLimit);
  Status status = codex ? talkToCodex(replies, [&](std::string_view request) { return child->writeInput(request); })
                        : readClaude(replies);
  // A tool that has answered may still be running (the app server waits for
  // more requests): end it and all it started, and reap it, so neither an
  // orphan nor a zombie stays behind in a long-running application.
  child->stop(kStopGrace);
  return status;
}

}  // namespace tq::plans
