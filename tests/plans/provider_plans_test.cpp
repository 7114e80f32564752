/*
 * Runs read() for both providers against fake tools, which are shell scripts written into a
 * temporary home, and compares the Status that comes back. A Codex script talks line by line over
 * its input and output: it answers request 1 (initialize), 2 (account) and 3 (rate limits), and
 * the tests break that exchange at different points. A Claude script takes no input and prints a
 * single JSON document. A test installs its script before it calls read(); files the script writes
 * on the side, such as a request log or a pid, are looked at after read() has returned. The label
 * test at the end needs no tool, as it calls Window::label directly with a fixed time.
 */
#include "core/plans/provider_plans.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"
#include "tests/process_ended.h"
#include "tests/temp_dir.h"

namespace tq::plans {
namespace {

namespace fs = std::filesystem;
using Window = CodexUsage::Window;
using namespace std::chrono_literals;

// Title for a tool that was found but gave no usable answer. A tool that was not found gets "Tool
// unavailable" instead, so the two failures stay distinguishable.
const std::string kUnavailable = "Plan unavailable";

std::string readText(const std::string& path) {
  // A file that does not exist yields an empty string, not an error. The pid checks rely on this:
  // atoi("") is 0, which they do not accept as a pid.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fake tool prints with printf; the JSON given here holds no single quote.
std::string reply(const std::string& json) { return "printf '%s\\n' '" + json + "'\n"; }

// The id is fixed at 3 because the limits request is the third one with an id; a reply under
// another number would be skipped as not matching.
std::string limitsReply(const std::string& result) { return R"({"id":3,"result":)" + result + "}"; }

// Reads and answers like `codex app-server` for the given account and with
// the given reply to the rate-limits request, then waits for the end of its
// input as a server would.
std::string codexBody(const std::string& account, const std::string& thirdReply) {
  // The reads mirror what the client sends. The first takes initialize; the next two take the
  // initialized notification, which gets no reply, and the account request; the last takes the
  // limits request. With one read too few, a reply would go out before its request had been
  // consumed.
  return "read -r line\n" + reply(R"({"id":1,"result":{"userAgent":"fake"}})") + "read -r line\nread -r line\n" +
         reply(R"({"id":2,"result":{"account":)" + account + R"(,"requiresOpenaiAuth":true}})") + "read -r line\n" +
         reply(thirdReply) + "cat >/dev/null\n";
}

const std::string kPlusAccount = R"({"type":"chatgpt","email":"a@example.com","planType":"plus"})";
// The secondary window has no resetsAt on purpose of coverage: expectedUsage() must then hold
// nullopt there, while the primary window carries its time. Change this text and expectedUsage()
// together.
const std::string kLimits =
    R"({"rateLimits":{"limitId":"codex","primary":{"usedPercent":45,"windowDurationMins":300,"resetsAt":1900000000},)"
    R"("secondary":{"usedPercent":10.5,"windowDurationMins":10080},"credits":{"hasCredits":true,"unlimited":false,"balance":"12.5"}}})";

// The decoded form of kLimits, with the balance string "12.5" as a Decimal.
CodexUsage expectedUsage() {
  CodexUsage usage;
  usage.windows = {Window{45, 300, 1900000000}, Window{10.5, 10080, std::nullopt}};
  usage.creditBalance = Decimal::parse("12.5");
  return usage;
}

// True once `pid` is neither running nor a zombie waiting to be reaped.
bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Gives each test a home folder with an empty .local/bin, helpers that install scripts there, and
// options that point read() at it. Files stay in place between the cases of one test, so a later
// install overwrites the earlier script.
class ProviderPlansTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path().string();
    bin_ = home_ + "/.local/bin";
    fs::create_directories(bin_);
  }

  // Writes an executable /bin/sh script; closed before any child starts, so
  // exec never meets it open for writing.
  void install(const std::string& path, const std::string& body, mode_t mode = 0755) {
    // Some tests install outside bin_, for example into home_/other or the application path, and
    // those folders do not exist yet.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << body;
    // A new file gets no execute bit from ofstream, and truncating an existing one keeps its old
    // mode, so the mode is set each time. A failed ASSERT here leaves only this helper; the
    // calling test goes on.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  void installCodex(const std::string& body) { install(bin_ + "/codex", body); }
  void installClaude(const std::string& body) { install(bin_ + "/claude", body); }

  // Only the temporary home is searched, so tools installed on the machine
  // never take part.
  ReadOptions options() const {
    ReadOptions o;
    o.home = home_;
    o.toolFolders = std::vector<std::string>{bin_};
    // Nothing exists at this path until a test installs it, so Codex is normally found through
    // toolFolders.
    o.codexAppPath = home_ + "/ChatGPT.app/codex";
    // Ample for scripts that pause for 0.1 s between writes. Tests whose tools hang replace it
    // with 300ms, as they would otherwise wait the full ten seconds per case.
    o.timeLimit = 10s;
    return o;
  }

  testing_files::TempDir dir_;
  std::string home_;
  std::string bin_;
};

TEST_F(ProviderPlansTest, ReadsChatGptPlanWindowsAndCredits) {
  const std::string log = home_ + "/requests.log";
  // read -r and printf %s keep backslashes as sent, and >> gathers all requests in one file.
  // Because of &&, reaching the end of input adds no empty line to the log.
  const std::string logRequest = "read -r line && printf '%s\\n' \"$line\" >>'" + log + "'\n";
  // Each request is logged before the reply that follows it is printed, so once read() has the
  // third reply the log already holds all four lines.
  installCodex(logRequest + reply(R"({"id":1,"result":{}})") + logRequest + logRequest +
               reply(R"({"id":2,"result":{"account":)" + kPlusAccount + "}}") + logRequest +
               reply(R"({"id":3,"result":)" + kLimits + "}") + "cat >/dev/null\n");

  Status status = read(Provider::codex, options());
  EXPECT_EQ(status, (Status{"ChatGPT Plus", "plus", expectedUsage()}));
  // Compared byte for byte, which also pins the order of the members and the rule of one message
  // per line. The initialized notification has no id, and account/read asks for no token refresh.
  EXPECT_EQ(readText(log), std::string(R"({"id":1,"method":"initialize","params":{"clientInfo":)") +
                               R"({"name":"tallyquill","title":"Tallyquill","version":")" + build::kVersion +
                               "\"}}}\n"
                               R"({"method":"initialized"})"
                               "\n"
                               R"({"id":2,"method":"account/read","params":{"refreshToken":false}})"
                               "\n"
                               R"({"id":3,"method":"account/rateLimits/read"})"
                               "\n");
}

TEST_F(ProviderPlansTest, RunsToolInHomeWithItsOwnPathAndStreams) {
  // The tool sits in the second folder: its folder comes first in its PATH,
  // then the folders searched, then the system's.
  const std::string other = home_ + "/other";
  ReadOptions o = options();
  // bin_ is still empty, so the search passes over it and finds the tool in the second folder.
  o.toolFolders = std::vector<std::string>{bin_, other, "/usr/bin"};
  ::setenv("TQ_PLANS_TEST_VARIABLE", "kept", 1);
  // The braces send the whole probe to the file, keeping it out of the output that read() parses.
  // Descriptor 1 is that file while the probe runs, so only 0 and 2 are reported. $$ is the
  // script's own pid; /proc/self would show the descriptors of readlink instead.
  const std::string probe = "{ pwd; printf '%s\\n' \"$PATH\" \"$TQ_PLANS_TEST_VARIABLE\" \"$*\"; "
                            "readlink /proc/$$/fd/0 /proc/$$/fd/2; } >'" + home_ + "/probe.txt'\n";
  install(other + "/claude", probe + reply(R"({"loggedIn":false})"));
  EXPECT_EQ(read(Provider::claude, o).title, "Signed out");
  // With the folders bin_, other and /usr/bin, the tool's folder moves to the front and is not
  // repeated, /usr/bin appears once, and /bin closes the list.
  const std::string path = other + ":" + bin_ + ":/usr/bin:/bin";
  EXPECT_EQ(readText(home_ + "/probe.txt"), home_ + "\n" + path + "\nkept\nauth status\n/dev/null\n/dev/null\n");

  // The error reply ends the exchange right after the probe has been written, so the script need
  // not play the later steps.
  install(other + "/codex", probe + "read -r line\n" + reply(R"({"id":1,"error":{"code":1}})"));
  EXPECT_EQ(read(Provider::codex, o).title, kUnavailable);
  std::string seen = readText(home_ + "/probe.txt");
  // Codex gets a pipe as its input, where Claude gets /dev/null. The link text of a pipe contains
  // a number that differs on each run, so the text is checked up to "pipe:[" and then from "]"
  // onwards.
  const std::string expected = home_ + "\n" + path + "\nkept\napp-server --listen stdio://\npipe:[";
  EXPECT_EQ(seen.substr(0, expected.size()), expected) << seen;
  EXPECT_TRUE(seen.ends_with("]\n/dev/null\n")) << seen;
  ::unsetenv("TQ_PLANS_TEST_VARIABLE");
}

TEST_F(ProviderPlansTest, SkipsOtherMessagesAndJoinsSplitReplies) {
  // Before the real answer come a notification, an unknown id, the id "1" as a string, text that
  // is not JSON and an empty line; none of them may end the wait or fail the exchange. Later a
  // second reply with id 1 arrives in the same write as reply 2, so the bytes after the first line
  // end must be kept and searched too.
  installCodex("read -r line\n" + reply(R"({"method":"thread/started","params":{}})") +
               reply(R"({"id":7,"result":{}})") + reply(R"({"id":"1","result":{}})") + reply("not json") +
               reply("") +
               // One reply in three writes, the first two without a line end.
               "printf '{\"id\":1,\"re'; sleep 0.1; printf 'sult\":{}'; sleep 0.1; printf '}\\n'\n"
               "read -r line\nread -r line\n"
               // Two messages in one write, the wanted one second.
               "printf '%s\\n%s\\n' '{\"id\":1,\"result\":{}}' '{\"id\":2,\"result\":{\"account\":" +
               kPlusAccount + "}}'\n" + "read -r line\n" + reply(R"({"id":3,"result":)" + kLimits + "}") +
               "cat >/dev/null\n");
  EXPECT_EQ(read(Provider::codex, options()), (Status{"ChatGPT Plus", "plus", expectedUsage()}));
}

TEST_F(ProviderPlansTest, ReadsCodexAccountKinds) {
  struct Case {
    // JSON text placed as it is into the account reply, so it can also be null or a plain string.
    std::string account;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"null", "Signed out"},
      {R"({"type":"apiKey"})", "OpenAI API key"},
      {R"({"type":"amazonBedrock"})", "Amazon Bedrock"},
      {R"({"type":"somethingNew"})", kUnavailable},
      {R"({"planType":"plus"})", kUnavailable},
      {R"({"type":7})", kUnavailable},
      {R"("chatgpt")", kUnavailable},
  };
  for (const Case& c : cases) {
    installCodex(codexBody(c.account, limitsReply(kLimits)));
    // The script is ready to serve kLimits, yet the expected Status has neither subscription nor
    // usage: none of these accounts is a usable ChatGPT one.
    EXPECT_EQ(read(Provider::codex, options()), Status{c.title}) << c.account;
  }
  // A result without the account member at all.
  installCodex("read -r line\n" + reply(R"({"id":1,"result":{}})") + "read -r line\nread -r line\n" +
               reply(R"({"id":2,"result":{}})"));
  // A missing account differs from a null one: null means "Signed out", while a result without the
  // member says nothing about the account.
  EXPECT_EQ(read(Provider::codex, options()), Status{kUnavailable});
}

TEST_F(ProviderPlansTest, FailedExchangesGivePlanUnavailable) {
  // Carries the exchange up to the point where the account request has been read, so each body
  // below can supply its own second reply or none.
  const std::string answered = "read -r line\n" + reply(R"({"id":1,"result":{}})") + "read -r line\nread -r line\n";
  // The account reply without a line end says null, which would read as "Signed out" if it were
  // accepted. The expected "Plan unavailable" shows that an unfinished last line does not count as
  // a message.
  const std::vector<std::string> bodies = {
      // An error reply ends the wait even when a result follows.
      "read -r line\n" + reply(R"({"id":1,"error":{"code":-32600,"message":"no"}})") + reply(R"({"id":1,"result":{}})"),
      answered + reply(R"({"id":2,"error":{"code":-32600}})"),
      "read -r line\n" + reply(R"({"id":1,"result":null})"),
      answered + reply(R"({"id":2,"result":[]})"),
      // Ends before answering, or without a line end after the answer.
      "read -r line\n",
      answered + "printf '{\"id\":2,\"result\":{\"account\":null}}'\n",
      "exit 3\n",
  };
  for (const std::string& body : bodies) {
    installCodex(body);
    EXPECT_EQ(read(Provider::codex, options()), Status{kUnavailable}) << body;
  }
}

TEST_F(ProviderPlansTest, NamesPlans) {
  struct Case {
    std::string planType;  // JSON
    std::string title;
    std::optional<std::string> subscription;
  };
  // A name is split at "_" and "-" and each word gets a capital first letter with the rest in
  // lower case, while the subscription is the whole name in lower case: "ENTERPRISE-edu" gives
  // "Enterprise Edu" and "enterprise-edu". 32 characters are accepted and 33 refused. "unknown"
  // and "None", spaces, non-ASCII letters and values that are not strings are refused as well, but
  // the title still says ChatGPT because the account type is known.
  const std::vector<Case> cases = {
      {R"("plus")", "ChatGPT Plus", "plus"},
      {R"("team_pro")", "ChatGPT Team Pro", "team_pro"},
      {R"("ENTERPRISE-edu")", "ChatGPT Enterprise Edu", "enterprise-edu"},
      {R"("pro2x")", "ChatGPT Pro2x", "pro2x"},
      {"\"" + std::string(32, 'a') + "\"", "ChatGPT A" + std::string(31, 'a'), std::string(32, 'a')},
      {"\"" + std::string(33, 'a') + "\"", "ChatGPT · Plan unavailable", std::nullopt},
      {R"("unknown")", "ChatGPT · Plan unavailable", std::nullopt},
      {R"("None")", "ChatGPT · Plan unavailable", std::nullopt},
      {R"("")", "ChatGPT · Plan unavailable", std::nullopt},
      {R"("plus plan")", "ChatGPT · Plan unavailable", std::nullopt},
      {R"("plüs")", "ChatGPT · Plan unavailable", std::nullopt},
      {"7", "ChatGPT · Plan unavailable", std::nullopt},
      {"null", "ChatGPT · Plan unavailable", std::nullopt},
  };
  for (const Case& c : cases) {
    // planType goes in without added quotes, which lets the cases pass 7 and null as real JSON
    // values.
    installCodex(codexBody(R"({"type":"chatgpt","planType":)" + c.planType + "}", limitsReply("{}")));
    Status status = read(Provider::codex, options());
    EXPECT_EQ(status.title, c.title) << c.planType;
    EXPECT_EQ(status.subscription, c.subscription) << c.planType;
  }
  // The member left out altogether, as opposed to the null in the table.
  installCodex(codexBody(R"({"type":"chatgpt"})", limitsReply("{}")));
  EXPECT_EQ(read(Provider::codex, options()).title, "ChatGPT · Plan unavailable");
}

TEST_F(ProviderPlansTest, BuildsCodexUsage) {
  // A bare member without outer braces, so it can be spliced into either the per-limit map or the
  // single snapshot.
  const std::string primary = R"("primary":{"usedPercent":45,"windowDurationMins":300})";
  const Window primaryWindow{45, 300, std::nullopt};
  struct Case {
    std::string limitsResult;
    // nullopt means that no usable snapshot was found. An empty CodexUsage, written usage({}),
    // means that there was one but it held no valid window or balance.
    std::optional<CodexUsage> usage;
  };
  auto usage = [](std::vector<Window> windows, const char* balance = nullptr) {
    return CodexUsage{std::move(windows), balance ? Decimal::parse(balance) : std::nullopt};
  };
  // A window with a wrong type in any known member is dropped whole, so resetsAt 12.5 loses the
  // window and not just its time. A balance must be a string with at most 12 digits before the
  // point and 8 after it: "-123456789012.12345678" passes, while 13 digits, 9 decimals, an
  // exponent, a plus sign or a trailing point do not. Only a real true in unlimited hides the
  // balance; the string "true" has no effect.
  const std::vector<Case> cases = {
      // The per-limit map wins over the single snapshot and falls back to it.
      {R"({"rateLimitsByLimitId":{"codex":{"limitId":"codex",)" + primary +
           R"(}},"rateLimits":{"secondary":{"usedPercent":1,"windowDurationMins":60}}})",
       usage({primaryWindow})},
      {R"({"rateLimitsByLimitId":{"other":{}},"rateLimits":{)" + primary + "}}", usage({primaryWindow})},
      {R"({"rateLimitsByLimitId":{"codex":7},"rateLimits":{)" + primary + "}}", usage({primaryWindow})},
      {R"({"rateLimits":{"limitId":"codex_other",)" + primary + "}}", std::nullopt},
      {R"({"rateLimits":{"limitId":5,)" + primary + "}}", usage({primaryWindow})},
      {R"({"rateLimits":null})", std::nullopt},
      {"{}", std::nullopt},
      // Windows that do not decode are skipped; null optionals are absent.
      {R"({"rateLimits":{"primary":{"windowDurationMins":300},"secondary":{"usedPercent":"9"}}})", usage({})},
      {R"({"rateLimits":{"primary":{"usedPercent":1,"windowDurationMins":"300"},)"
       R"("secondary":{"usedPercent":2,"windowDurationMins":null,"resetsAt":12.5}}})",
       usage({})},
      {R"({"rateLimits":{"primary":{"usedPercent":1,"windowDurationMins":null,"resetsAt":null},)"
       R"("secondary":{"usedPercent":2.5,"resetsAt":1900000000,"extra":true}}})",
       usage({Window{1, std::nullopt, std::nullopt}, Window{2.5, std::nullopt, 1900000000}})},
      // Credits.
      {R"({"rateLimits":{"credits":{"unlimited":true,"balance":"12.5"}}})", usage({})},
      {R"({"rateLimits":{"credits":{"unlimited":false,"balance":"12.5"}}})", usage({}, "12.5")},
      {R"({"rateLimits":{"credits":{"unlimited":"true","balance":"007.50"}}})", usage({}, "7.5")},
      {R"({"rateLimits":{"credits":{"balance":"-123456789012.12345678"}}})", usage({}, "-123456789012.12345678")},
      {R"({"rateLimits":{"credits":{"balance":12.5}}})", usage({})},
      {R"({"rateLimits":{"credits":{"balance":"1234567890123"}}})", usage({})},
      {R"({"rateLimits":{"credits":{"balance":"1.123456789"}}})", usage({})},
      {R"({"rateLimits":{"credits":{"balance":"1e3"}}})", usage({})},
      {R"({"rateLimits":{"credits":{"balance":"+1"}}})", usage({})},
      {R"({"rateLimits":{"credits":{"balance":"1."}}})", usage({})},
      {R"({"rateLimits":{"credits":"12.5"}})", usage({})},
  };
  for (const Case& c : cases) {
    installCodex(codexBody(kPlusAccount, limitsReply(c.limitsResult)));
    EXPECT_EQ(read(Provider::codex, options()), (Status{"ChatGPT Plus", "plus", c.usage})) << c.limitsResult;
  }
  // Without an answer to the limits request the plan still shows.
  for (const char* third : {R"({"id":3,"error":{"code":1}})", R"({"id":3,"result":null})"}) {
    // Unlike an error to request 1 or 2, a failed third reply costs only the usage, which becomes
    // nullopt.
    installCodex(codexBody(kPlusAccount, third));
    EXPECT_EQ(read(Provider::codex, options()), (Status{"ChatGPT Plus", "plus", std::nullopt})) << third;
  }
}

TEST_F(ProviderPlansTest, KeepsPlanWhenLimitsRequestCannotBeWritten) {
  // The tool closes its input before it answers the account request, so the
  // third request meets a pipe without a reader: that must neither raise
  // SIGPIPE here nor lose the plan already read.
  installCodex("read -r line\n" + reply(R"({"id":1,"result":{}})") + "read -r line\nread -r line\nexec 0</dev/null\n" +
               reply(R"({"id":2,"result":{"account":)" + kPlusAccount + "}}") + "exec sleep 30\n");
  // The script drops its input before it prints reply 2, so the pipe has no reader by the time
  // request 3 can be sent. It then sleeps for longer than the time limit, so its exit is not what
  // ends the wait.
  EXPECT_EQ(read(Provider::codex, options()), (Status{"ChatGPT Plus", "plus", std::nullopt}));
}

TEST_F(ProviderPlansTest, EndsAndReapsToolsThatHang) {
  ReadOptions o = options();
  o.timeLimit = 300ms;
  const std::string pidFile = home_ + "/pid";
  // Written first, so the pid is on record before the script hangs. exec keeps the process id, so
  // the number also fits the sleep that replaces the shell, and an ignored SIGTERM stays ignored
  // across exec.
  const std::string recordPid = "echo $$ >'" + pidFile + "'\n";
  struct Case {
    Provider provider;
    std::string body;
  };
  const std::vector<Case> cases = {
      // Never answers the initialize request.
      {Provider::codex, recordPid + "exec sleep 30\n"},
      // Answers half a line and stops.
      {Provider::codex, recordPid + "read -r line\nprintf '{\"id\":1,\"result\"'\nexec sleep 30\n"},
      // A complete document, but the output never ends. SIGTERM is ignored,
      // so only the kill after the grace ends it.
      {Provider::claude, recordPid + "trap '' TERM\n" + reply(R"({"loggedIn":false})") + "exec sleep 30\n"},
  };
  for (const Case& c : cases) {
    // A pid left over from the case before belongs to a process already gone, and the check below
    // would then pass without testing this case.
    std::remove(pidFile.c_str());
    install(bin_ + "/" + (c.provider == Provider::codex ? "codex" : "claude"), c.body);
    // For Claude the complete document alone would mean "Signed out"; it is not accepted because
    // the output has not ended when the time runs out.
    EXPECT_EQ(read(c.provider, o), Status{kUnavailable}) << c.body;
    pid_t pid = std::atoi(readText(pidFile).c_str());
    // Pid 0 must be ruled out first, since kill(0, 0) addresses the caller's own process group and
    // not a tool.
    ASSERT_GT(pid, 0) << c.body;
    // kill with signal 0 still succeeds on a zombie, so this requires that read() has reaped the
    // tool and not merely ended it.
    EXPECT_TRUE(processGone(pid)) << c.body;
  }
}

// Tools are often shell scripts that start the real program; whatever a
// script started is ended with it, also once the script itself has exited.
TEST_F(ProviderPlansTest, EndsWhatAToolStarted) {
  ReadOptions o = options();
  o.timeLimit = 300ms;
  const std::string pidFile = home_ + "/grandchild";
  // The child's output goes to /dev/null because it would otherwise hold the tool's output pipe
  // open, and read() would not see the end of output when the script exits. $! is the pid of that
  // background child.
  const std::string start = ">/dev/null 2>&1 &\necho $! >'" + pidFile + "'\n";
  struct Case {
    Provider provider;
    std::string body;
    std::string title;
  };
  const std::vector<Case> cases = {
      // Answers and exits, leaving its child behind.
      {Provider::claude, "sleep 30 " + start + reply(R"({"loggedIn":false})"), "Signed out"},
      // The child ignores SIGTERM; only the kill after the grace ends it.
      {Provider::claude, "sh -c \"trap '' TERM; exec sleep 30\" " + start + reply(R"({"loggedIn":false})"),
       "Signed out"},
      // A server still running when the answer is in.
      {Provider::codex, "sleep 30 " + start + codexBody(kPlusAccount, limitsReply(kLimits)), "ChatGPT Plus"},
      // Never answers, waiting on its child.
      {Provider::codex, "sleep 30 " + start + "wait\n", kUnavailable},
  };
  for (const Case& c : cases) {
    std::remove(pidFile.c_str());
    install(bin_ + "/" + (c.provider == Provider::codex ? "codex" : "claude"), c.body);
    EXPECT_EQ(read(c.provider, o).title, c.title) << c.body;
    const pid_t grandchild = std::atoi(readText(pidFile).c_str());
    ASSERT_GT(grandchild, 0) << c.body;
    // processGone would be too strict here: the grandchild is reaped by whichever process adopts
    // it and may remain a zombie for a while after it has ended.
    EXPECT_TRUE(testing_processes::processEnded(grandchild)) << c.body;
  }
}

TEST_F(ProviderPlansTest, ReadsAtMost128KiB) {
  // Output of exactly the limit is read; one byte more is refused.
  for (int extra : {0, 1}) {
    // The same bytes the script prints after the filler, needed here for their length alone. It
    // must match the two replies in installCodex below, or the total misses the limit.
    const std::string tail = R"({"id":1,"result":{}})"
                             "\n"
                             R"({"id":2,"result":{"account":{"type":"apiKey"}}})"
                             "\n";
    const std::string frame = R"({"method":"n","params":""})"
                              "\n";
    // The tail has 69 bytes and the empty frame 27, so for extra 0 the fill is 131072 - 69 - 27 =
    // 130976 and the whole output comes to exactly 131072 bytes. With extra 1 it is 131073.
    const size_t fill = 131072 + extra - tail.size() - frame.size();
    // The filler is a message without an id, which the client skips, so it counts towards the size
    // without changing the answer.
    std::ofstream(home_ + "/codex.out") << R"({"method":"n","params":")" << std::string(fill, 'x') << "\"}\n";
    installCodex("read -r line\ncat '" + home_ + "/codex.out'\n" + reply(R"({"id":1,"result":{}})") +
                 "read -r line\nread -r line\n" + reply(R"({"id":2,"result":{"account":{"type":"apiKey"}}})") +
                 "cat >/dev/null\n");
    EXPECT_EQ(read(Provider::codex, options()).title, extra ? kUnavailable : "OpenAI API key") << extra;

    const std::string document = R"({"loggedIn":false})";
    // Trailing spaces are valid JSON whitespace, so the padded document still parses; with 18
    // bytes of JSON, extra 0 adds 131054 spaces.
    std::ofstream(home_ + "/claude.out") << document << std::string(131072 + extra - document.size(), ' ');
    installClaude("cat '" + home_ + "/claude.out'\n");
    EXPECT_EQ(read(Provider::claude, options()).title, extra ? kUnavailable : "Signed out") << extra;
  }

  // A tool that never stops printing is cut off and ended.
  const std::string pidFile = home_ + "/pid";
  // Each line is a well-formed notification, so no single message gives a reason to stop.
  installCodex("echo $$ >'" + pidFile + "'\nexec yes '{\"method\":\"n\"}'\n");
  EXPECT_EQ(read(Provider::codex, options()), Status{kUnavailable});
  // If the pid file were missing, atoi would give 0, and processGone(0) is false, so the check
  // fails instead of passing by accident.
  EXPECT_TRUE(processGone(std::atoi(readText(pidFile).c_str())));
}

TEST_F(ProviderPlansTest, ReadsClaudeAuthStatus) {
  struct Case {
    std::string output;
    Status status;
  };
  // loggedIn must be a real boolean, and false wins over any other member. When it is true,
  // authMethod picks the title, and subscriptionType matters only for claude.ai: "console" with
  // "max" is still API billing. The output must be one JSON object, so a second document after the
  // first, or an array around it, is refused.
  const std::vector<Case> cases = {
      {R"({"loggedIn":true,"authMethod":"claude.ai","apiProvider":"firstParty","subscriptionType":"max"})",
       {"Claude Max", "max"}},
      {R"({"loggedIn":true,"authMethod":"claude.ai","subscriptionType":null})", {"Claude · Plan unavailable"}},
      {R"({"loggedIn":true,"authMethod":"claude.ai"})", {"Claude · Plan unavailable"}},
      {R"({"loggedIn":true,"authMethod":"api_key"})", {"API billing"}},
      {R"({"loggedIn":true,"authMethod":"api_key_helper"})", {"API billing"}},
      {R"({"loggedIn":true,"authMethod":"console","subscriptionType":"max"})", {"API billing"}},
      {R"({"loggedIn":true,"authMethod":"third_party"})", {"Third-party provider"}},
      {R"({"loggedIn":false,"authMethod":"claude.ai","subscriptionType":"max"})", {"Signed out"}},
      {R"({"loggedIn":false})", {"Signed out"}},
      {R"({"loggedIn":"true","authMethod":"claude.ai","subscriptionType":"max"})", {kUnavailable}},
      {R"({"loggedIn":1,"authMethod":"claude.ai"})", {kUnavailable}},
      {R"({"authMethod":"claude.ai"})", {kUnavailable}},
      {R"({"loggedIn":true,"authMethod":"oauth"})", {kUnavailable}},
      {R"({"loggedIn":true})", {kUnavailable}},
      {R"([{"loggedIn":false}])", {kUnavailable}},
      {R"({"loggedIn":false} {"loggedIn":false})", {kUnavailable}},
      {"Not logged in. Run claude login.", {kUnavailable}},
      {"", {kUnavailable}},
  };
  for (const Case& c : cases) {
    installClaude(reply(c.output));
    EXPECT_EQ(read(Provider::claude, options()), c.status) << c.output;
  }
  // A document written in pieces, pretty-printed.
  installClaude("printf '{\\n  \"loggedIn\": true,\\n'; sleep 0.1; printf '  \"authMethod\": \"claude.ai\",\\n'; "
                "sleep 0.1; printf '  \"subscriptionType\": \"pro\"\\n}\\n'\n");
  // Line ends inside the document do not split it. Claude's output is parsed as a whole once it
  // ends, unlike the line-by-line Codex replies.
  EXPECT_EQ(read(Provider::claude, options()), (Status{"Claude Pro", "pro"}));
}

TEST_F(ProviderPlansTest, FindsTheFirstExecutableCandidate) {
  const std::string other = home_ + "/other";
  ReadOptions o = options();
  o.toolFolders = std::vector<std::string>{bin_, other};
  // Not found: the folders searched are named.
  Status missing{"Tool unavailable"};
  // The folders are listed in search order, and the Codex application path is not among them.
  missing.searchedFolders = {bin_, other};
  EXPECT_EQ(read(Provider::codex, o), missing);
  EXPECT_EQ(read(Provider::claude, o), missing);

  // Not executable, or not a file: the next folder is tried.
  install(bin_ + "/claude", reply(R"({"loggedIn":true,"authMethod":"api_key"})"), 0644);
  // A folder normally has its execute bits set, so a check of the permission alone would take this
  // one for the tool.
  fs::create_directories(bin_ + "/codex");
  install(other + "/claude", reply(R"({"loggedIn":true,"authMethod":"third_party"})"));
  install(other + "/codex", codexBody(R"({"type":"amazonBedrock"})", limitsReply("{}")));
  EXPECT_EQ(read(Provider::claude, o).title, "Third-party provider");
  EXPECT_EQ(read(Provider::codex, o).title, "Amazon Bedrock");

  // A link to a tool counts as the tool.
  install(home_ + "/package/cli.sh", reply(R"({"loggedIn":true,"authMethod":"api_key"})"));
  // create_symlink fails if the path exists, so the non-executable file from above has to go
  // first.
  fs::remove(bin_ + "/claude");
  fs::create_symlink(home_ + "/package/cli.sh", bin_ + "/claude");
  EXPECT_EQ(read(Provider::claude, o).title, "API billing");

  // The ChatGPT application's copy comes before every tool folder.
  install(o.codexAppPath, codexBody(R"({"type":"apiKey"})", limitsReply("{}")));
  // other/codex still answers "Amazon Bedrock", so this title can come only from the application's
  // copy.
  EXPECT_EQ(read(Provider::codex, o).title, "OpenAI API key");
}

TEST_F(ProviderPlansTest, StartFailureGivesPlanUnavailable) {
  // Executable but not a program.
  std::ofstream(bin_ + "/claude") << "\x7f" "ELF garbage";
  // With the execute bit set the file passes the search for a tool, so the failure comes at the
  // start and the title is not "Tool unavailable".
  ASSERT_EQ(::chmod((bin_ + "/claude").c_str(), 0755), 0);
  EXPECT_EQ(read(Provider::claude, options()), Status{kUnavailable});

  // A home folder that cannot be entered.
  installCodex(codexBody(R"({"type":"apiKey"})", limitsReply("{}")));
  ReadOptions o = options();
  // toolFolders still names the existing bin_, so the tool is found and the start fails on the
  // home folder it should run in.
  o.home = home_ + "/missing";
  EXPECT_EQ(read(Provider::codex, o), Status{kUnavailable});
}

TEST(ProviderPlansWindow, Labels) {
  const double now = 1'800'000'000;
  struct Case {
    Window window;
    std::optional<std::string> label;
    std::string locale = "en_US";
  };
  // The duration uses the largest unit that divides it evenly: 10080 minutes are 7d, but 90 stay
  // 90m and 2940 become 49h. The share left is 100 minus the used percentage, rounded to one
  // decimal with a zero decimal dropped: 12.34 gives 87.7 and 99.96 gives 0. There is no label
  // once resetsAt is equal to or before now, without a positive duration, or for a percentage
  // outside 0 to 100, including NaN. The locale decides the place and spacing of the percent sign.
  const std::vector<Case> cases = {
      {{45, 300, std::nullopt}, "5h 55% left"},
      {{100, 300, std::nullopt}, "5h 0% left"},
      {{0, 10080, std::nullopt}, "7d 100% left"},
      {{12.34, 90, std::nullopt}, "90m 87.7% left"},
      {{99.96, 60, std::nullopt}, "1h 0% left"},
      {{50, 1440, std::nullopt}, "1d 50% left"},
      {{50, 2880 + 60, std::nullopt}, "49h 50% left"},
      {{50, 1, std::nullopt}, "1m 50% left"},
      {{45, 300, 1'800'000'001}, "5h 55% left"},
      {{45, 300, 1'800'000'000}, std::nullopt},
      {{45, 300, 1'700'000'000}, std::nullopt},
      {{45, std::nullopt, std::nullopt}, std::nullopt},
      {{45, 0, std::nullopt}, std::nullopt},
      {{45, -60, std::nullopt}, std::nullopt},
      {{100.5, 300, std::nullopt}, std::nullopt},
      {{-0.5, 300, std::nullopt}, std::nullopt},
      {{std::numeric_limits<double>::quiet_NaN(), 300, std::nullopt}, std::nullopt},
      {{std::numeric_limits<double>::infinity(), 300, std::nullopt}, std::nullopt},
      {{45, 300, std::nullopt}, "5h 55\u00a0% left", "de_DE"},
      {{45, 300, std::nullopt}, "5h %55 left", "tr_TR"},
  };
  for (const Case& c : cases) {
    // An absent duration is printed as -1 in the failure message; no case uses -1 as a real value.
    EXPECT_EQ(c.window.label(now, c.locale), c.label)
        << c.window.usedPercent << " " << c.window.windowDurationMins.value_or(-1) << " " << c.locale;
  }
}

}  // namespace
}  // namespace tq::plans
