#include "core/plans/provider_plans.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <simdjson.h>
#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include "build_config.h"
#include "core/plans/tool_folders.h"
#include "core/plans/tool_replies.h"
#include "core/support/child_process.h"
#include "core/support/file_io.h"
#include "core/support/json_writer.h"
#include "core/support/program_search.h"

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

bool isPlanName(std::string_view value) {
  if (value.empty() || value.size() > 32) return false;
  for (char c : value) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "team_pro" from "ChatGPT" gives "ChatGPT Team Pro" with the subscription
// "team_pro"; anything that is not a plain plan name gives the product and
// " · Plan unavailable".
Status planStatus(simdjson::simdjson_result<simdjson::dom::element> value, const std::string& product) {
  std::string_view name;
  if (!value.get_string().get(name) && isPlanName(name)) {
    std::string subscription;
    for (char c : name) subscription += lower(c);
    if (subscription != "unknown" && subscription != "none") {
      std::string title = product + " ";
      bool wordStart = true;
      for (char c : name) {
        if (c == '_' || c == '-') {
          title += ' ';
          wordStart = true;
        } else {
          title += wordStart ? upper(c) : lower(c);
          wordStart = false;
        }
      }
      return Status{std::move(title), std::move(subscription), std::nullopt};
    }
  }
  return titled(product + " \xC2\xB7 " + kPlanUnavailable);
}

// An optional 64-bit integer member: absent when missing or null, a failure
// for anything but a JSON integer.
bool optionalInteger(simdjson::dom::object object, std::string_view key, std::optional<int64_t>& out) {
  simdjson::dom::element value;
  if (object[key].get(value) || value.is_null()) return true;
  int64_t n = 0;
  if (!value.is_int64() && !value.is_uint64()) return false;
  if (value.get_int64().get(n)) return false;
  out = n;
  return true;
}

std::optional<CodexUsage::Window> decodeWindow(simdjson::dom::object object) {
  CodexUsage::Window window;
  simdjson::dom::element used;
  if (object["usedPercent"].get(used) || !used.is_number() || used.get_double().get(window.usedPercent)) {
    return std::nullopt;
  }
  if (!optionalInteger(object, "windowDurationMins", window.windowDurationMins)) return std::nullopt;
  if (!optionalInteger(object, "resetsAt", window.resetsAt)) return std::nullopt;
  return window;
}

// "^-?[0-9]{1,12}(\.[0-9]{1,8})?$", read exactly.
std::optional<Decimal> creditBalance(std::string_view text) {
  size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  const size_t intStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const size_t intDigits = i - intStart;
  if (intDigits < 1 || intDigits > 12) return std::nullopt;
  if (i < text.size()) {
    if (text[i] != '.') return std::nullopt;
    const size_t fracStart = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const size_t fracDigits = i - fracStart;
    if (i != text.size() || fracDigits < 1 || fracDigits > 8) return std::nullopt;
  }
  // The pattern allows leading zeros ("007.5"), which a JSON number does not.
  size_t firstDigit = intStart;
  while (firstDigit + 1 < intStart + intDigits && text[firstDigit] == '0') ++firstDigit;
  std::string number = negative ? "-" : "";
  number.append(text.substr(firstDigit));
  return Decimal::parse(number);
}

std::optional<CodexUsage> codexUsage(std::optional<simdjson::dom::object> result) {
  if (!result) return std::nullopt;
  simdjson::dom::object limits;
  simdjson::dom::object byId;
  if ((*result)["rateLimitsByLimitId"].get_object().get(byId) || byId["codex"].get_object().get(limits)) {
    if ((*result)["rateLimits"].get_object().get(limits)) return std::nullopt;
  }
  std::string_view limitId;
  if (!limits["limitId"].get_string().get(limitId) && limitId != "codex") return std::nullopt;

  CodexUsage usage;
  for (const char* key : {"primary", "secondary"}) {
    simdjson::dom::object window;
    if (limits[key].get_object().get(window)) continue;
    if (auto decoded = decodeWindow(window)) usage.windows.push_back(*decoded);
  }
  simdjson::dom::object credits;
  if (!limits["credits"].get_object().get(credits)) {
    bool unlimited = false;
    std::string_view balance;
    bool isUnlimited = !credits["unlimited"].get_bool().get(unlimited) && unlimited;
    if (!isUnlimited && !credits["balance"].get_string().get(balance)) usage.creditBalance = creditBalance(balance);
  }
  return usage;
}

std::string initializeRequest() {
  JsonWriter w;
  w.beginObject();
  w.key("id").integer(1);
  w.key("method").string("initialize");
  w.key("params").beginObject();
  w.key("clientInfo").beginObject();
  w.key("name").string("tallyquill");
  w.key("title").string("Tallyquill");
  w.key("version").string(build::kVersion);
  w.endObject();
  w.endObject();
  w.endObject();
  return w.take() + "\n";
}

Status talkToCodex(ChildProcess& child, Replies& replies) {
  if (!child.writeInput(initializeRequest())) return unavailable();
  if (!replies.response(1)) return unavailable();
  if (!child.writeInput("{\"method\":\"initialized\"}\n"
                        "{\"id\":2,\"method\":\"account/read\",\"params\":{\"refreshToken\":false}}\n")) {
    return unavailable();
  }
  auto result = replies.response(2);
  if (!result) return unavailable();

  simdjson::dom::element account;
  if ((*result)["account"].get(account)) return unavailable();
  if (account.is_null()) return titled("Signed out");
  simdjson::dom::object fields;
  std::string_view type;
  if (account.get_object().get(fields) || fields["type"].get_string().get(type)) return unavailable();
  if (type == "apiKey") return titled("OpenAI API key");
  if (type == "amazonBedrock") return titled("Amazon Bedrock");
  if (type != "chatgpt") return unavailable();

  // Built before the next response replaces the parsed account.
  Status status = planStatus(fields["planType"], "ChatGPT");
  if (!child.writeInput("{\"id\":3,\"method\":\"account/rateLimits/read\"}\n")) return status;
  status.codexUsage = codexUsage(replies.response(3));
  return status;
}

Status readClaude(Replies& replies) {
  auto document = replies.document();
  if (!document) return unavailable();
  simdjson::dom::parser parser;
  simdjson::dom::object root;
  if (parser.parse(*document).get_object().get(root)) return unavailable();
  bool loggedIn = false;
  if (root["loggedIn"].get_bool().get(loggedIn)) return unavailable();
  if (!loggedIn) return titled("Signed out");
  std::string_view method;
  if (root["authMethod"].get_string().get(method)) return unavailable();
  // A Claude subscription login reports the Claude website's domain name.
  if (method == "claude.ai") return planStatus(root["subscriptionType"], "Claude");
  if (method == "api_key" || method == "api_key_helper" || method == "console") return titled("API billing");
  if (method == "third_party") return titled("Third-party provider");
  return unavailable();
}

}  // namespace

std::optional<std::string> CodexUsage::Window::label(double nowUnixSeconds, const std::string& locale) const {
  if (!std::isfinite(usedPercent) || usedPercent < 0 || usedPercent > 100) return std::nullopt;
  if (!windowDurationMins || *windowDurationMins <= 0) return std::nullopt;
  if (resetsAt && static_cast<double>(*resetsAt) <= nowUnixSeconds) return std::nullopt;

  const int64_t minutes = *windowDurationMins;
  std::string duration = minutes % 1440 == 0 ? std::to_string(minutes / 1440) + "d"
                         : minutes % 60 == 0 ? std::to_string(minutes / 60) + "h"
                                             : std::to_string(minutes) + "m";

  auto formatter = icu::number::NumberFormatter::withLocale(locale.empty() ? icu::Locale::getDefault()
                                                                           : icu::Locale(locale.c_str()))
                       .unit(icu::MeasureUnit::getPercent())
                       .scale(icu::number::Scale::powerOfTen(2))
                       .precision(icu::number::Precision::minMaxFraction(0, 1));
  UErrorCode status = U_ZERO_ERROR;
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
  Status status = codex ? talkToCodex(*child, replies) : readClaude(replies);
  // A tool that has answered may still be running (the app server waits for
  // more requests): end it and all it started, and reap it, so neither an
  // orphan nor a zombie stays behind in a long-running application.
  child->stop(kStopGrace);
  return status;
}

}  // namespace tq::plans
