/*
 * Builds small trees of Codex and Claude Code folders in a temporary home, runs listLogFiles over
 * them and compares the outcome with literal expectations. The first test flattens the listing
 * through listed() into a sorted map, so the order in which folders are walked does not matter.
 * The second looks at the raw listing, to tie a stamp to the file on disk.
 */
#include "core/receipts/log_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace tq
