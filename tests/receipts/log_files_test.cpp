#include "core/receipts/log_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "tests/receipts/store_fixture.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace testing_store;

// The listing as relative paths: "file -> logical (provider, compressed)".
std::map<std::string, std::string> listed(const StoreHome& home) {
  std::map<std::string, std::string> out;
  const std::string root = home.dir.path().string() + "/";
  // Both names lie under the same root, so one length strips the prefix from either; root ends in
  // a slash, which makes the results start with "codex/" or "claude/".
  for (const LogFile& f : listLogFiles(LogLocations{home.codex, home.claude}).files) {
    out[f.file.substr(root.size())] = f.logicalFile.substr(root.size()) + (f.provider == Provider::codex ? " codex" : " claude") +
                                      (f.compressed ? " zst" : "");
  }
  return out;
}

TEST(LogFiles, ListsEachAssistantsLogsAndNothingElse) {
  StoreHome home;
  writeFile(home.codexSessions() / "2025/01/31/a.jsonl", "");
  writeFile(home.codexSessions() / "2025/01/31/b.jsonl.zst", "");
  // A compressed twin of a plain log stands for the same log: the plain one wins.
  writeFile(home.codexSessions() / "2025/01/31/a.jsonl.zst", "");
  writeFile(home.codexArchive() / "c.jsonl", "");
  writeFile(home.codex / "history.jsonl", "");  // not a session
  writeFile(home.codexSessions() / "notes.txt", "");
  writeFile(home.codexSessions() / ".hidden/d.jsonl", "");
  writeFile(home.codexSessions() / ".e.jsonl", "");
  writeFile(home.claudeProjects() / "p/s.jsonl", "");
  writeFile(home.claudeProjects() / "p/s.jsonl.zst", "");  // Claude Code logs are never compressed
  writeFile(home.claude / "todos/t.jsonl", "");
  // Links are never followed, whether to a file or in a loop.
  fs::create_directory_symlink(home.codexSessions(), home.codexSessions() / "loop");
  fs::create_symlink(home.claudeProjects() / "p/s.jsonl", home.claudeProjects() / "p/link.jsonl");

  // The key is the name on disk and the value starts with the logical name: b.jsonl.zst is listed
  // under b.jsonl, the name its plain form would have.
  EXPECT_EQ(listed(home), (std::map<std::string, std::string>{
                              {"codex/sessions/2025/01/31/a.jsonl", "codex/sessions/2025/01/31/a.jsonl codex"},
                              {"codex/sessions/2025/01/31/b.jsonl.zst", "codex/sessions/2025/01/31/b.jsonl codex zst"},
                              {"codex/archived_sessions/c.jsonl", "codex/archived_sessions/c.jsonl codex"},
                              {"claude/projects/p/s.jsonl", "claude/projects/p/s.jsonl claude"},
                          }));
  const LogListing listing = listLogFiles(LogLocations{home.codex, home.claude});
  EXPECT_EQ(listing.readableProviders, (std::set<Provider>{Provider::codex, Provider::claude}));
  // Entries that are skipped, the links included, do not count as failures.
  EXPECT_EQ(listing.failed, 0);
}

TEST(LogFiles, MissingRootsAreNotReadableAndStampsFollowTheFile) {
  StoreHome home;
  writeFile(home.claudeProjects() / "p/s.jsonl", "12345");
  setModified(home.claudeProjects() / "p/s.jsonl", 1700000000, 5);
  const LogListing listing = listLogFiles(LogLocations{home.codex, home.claude});
  EXPECT_EQ(listing.readableProviders, (std::set<Provider>{Provider::claude}));
  // Asserted rather than expected, because files[0] is used below.
  ASSERT_EQ(listing.files.size(), 1u);
  struct stat st;
  ASSERT_EQ(::lstat(listing.files[0].file.c_str(), &st), 0);
  // The first 5 is the size of "12345", the second the nanoseconds set above; the inode has to be
  // read back from the file.
  EXPECT_EQ(listing.files[0].stamp, stampOf(5, 1700000000, 5, st.st_ino));
}

// `levels` folders named "d", one in the other, made below `top` by
// descriptor (their paths pass PATH_MAX), with a log in the innermost.
void makeChain(const fs::path& top, int levels) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << i;
    const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(child, 0) << i;
    fd = child;
  }
  const int log = ::openat(fd, "deep.jsonl", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_GE(log, 0);
  ::close(log);
  ::close(fd);
}

// Takes such a chain apart from the top (a path-based removal cannot reach
// its bottom): the grandchild moves up in place of the child, level by level.
void removeChain(const fs::path& top) {
  const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat st;
  while (::fstatat(fd, "d/d", &st, AT_SYMLINK_NOFOLLOW) == 0) {
    ASSERT_EQ(::renameat(fd, "d/d", fd, "t"), 0);
    ASSERT_EQ(::unlinkat(fd, "d", AT_REMOVEDIR), 0);
    ASSERT_EQ(::renameat(fd, "t", fd, "d"), 0);
  }
  ::close(fd);
}

// Raises this process's open-file limit as far as allowed for one test, so
// a walk that holds a folder open per level would get far enough to crash.
class OpenFileLimitRaised {
 public:
  OpenFileLimitRaised() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit raised = saved_;
    raised.rlim_cur = raised.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &raised);
  }
  ~OpenFileLimitRaised() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(LogFiles, ADeepTreeListsItsShallowPartAndCountsWhatIsTooDeepAsFailed) {
  StoreHome home;
  OpenFileLimitRaised limit;
  // Enough folders beside the chain that the walk shares them out to its threads.
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 80; ++i) {
    const std::string name = "claude/projects/p" + std::to_string(i) + "/s.jsonl";
    writeFile(home.dir.path() / name, "");
    expected[name] = name + " claude";
  }
  const fs::path chain = home.claudeProjects() / "deep";
  fs::create_directories(chain / "d");
  writeFile(chain / "d/shallow.jsonl", "");
  expected["claude/projects/deep/d/shallow.jsonl"] = "claude/projects/deep/d/shallow.jsonl claude";
  struct Removal {
    fs::path top;
    ~Removal() { removeChain(top); }
  } removal{chain / "d"};
  makeChain(chain / "d", 20000);

  EXPECT_EQ(listed(home), expected);
  // The first folder below the depth limit is counted, and nothing under it.
  EXPECT_EQ(listLogFiles(LogLocations{home.codex, home.claude}).failed, 1);
}

}  // namespace
}  // namespace tq
