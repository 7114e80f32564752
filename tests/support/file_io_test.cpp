/*
 * Runs the file helpers on real files, folders, links and a FIFO, and checks both the returned
 * result and what is left on disk. The replacement tests compare content, mode bits and the full
 * set of names in a folder, so a leftover temporary file fails them as surely as wrong content.
 * The umask and HOME belong to the whole process, so the tests that change them put them back
 * before they end. The remaining tests cover link resolution, bounded reads, file attributes and
 * the UUIDs that temporary names are built from.
 */
#include "core/support/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/temp_dir.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

using testing_files::modeOf;
using testing_files::namesIn;
using testing_files::TempDir;

// A file that cannot be opened reads as an empty string, so a match with non-empty content also
// proves that the file exists.
std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReplaceFileAtomically, CreatesPrivateFoldersAndFileWhateverTheUmask) {
  TempDir dir;
  const fs::path file = dir.path() / "a" / "b" / "ledger.json";
  // With a mask of 0 the system strips no permission bits, so the 0700 and 0600 expected below
  // must be asked for by the function itself. The assertions wait until the old mask is back,
  // because a failing ASSERT returns from the test at once.
  const mode_t oldMask = ::umask(0);
  Status first = replaceFileAtomically(file, "one", "ledger-");
  // The first call has to create both folders; this one replaces the 3 bytes of "one" with 3 << 20
  // = 3145728 bytes.
  Status second = replaceFileAtomically(file, std::string(3 << 20, 'x'), "ledger-");
  ::umask(oldMask);
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(contentOf(file), std::string(3 << 20, 'x'));
  EXPECT_EQ(modeOf(dir.path() / "a"), 0700);
  EXPECT_EQ(modeOf(dir.path() / "a" / "b"), 0700);
  EXPECT_EQ(modeOf(file), 0600);
  EXPECT_EQ(namesIn(file.parent_path()), (std::set<std::string>{"ledger.json"}));
}

TEST(ReplaceFileAtomically, AFailureLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  // The target is a folder that is not empty: the rename fails.
  const fs::path occupied = dir.path() / "occupied";
  fs::create_directories(occupied / "inside");
  Status renamed = replaceFileAtomically(occupied, "new", "t-");
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error().code, ErrorCode::kPosix);
  // Any errno will do here; the checks that matter are the failure itself and the untouched
  // folder.
  EXPECT_NE(renamed.error().posixErrno, 0);
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"occupied"}));

  // A file stands where a folder must be created.
  std::ofstream(dir.path() / "plain") << "old";
  // The path runs through "plain", a regular file, which the system reports as ENOTDIR.
  Status folder = replaceFileAtomically(dir.path() / "plain" / "x.json", "new", "t-");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().code, ErrorCode::kPosix);
  EXPECT_EQ(folder.error().posixErrno, ENOTDIR);
  EXPECT_EQ(contentOf(dir.path() / "plain"), "old");
}

// Content written in pieces by the caller: a failure part way leaves the
// old file and no temporary one, and the file written can be kept open.
TEST(ReplaceFileAtomically, ContentWrittenByTheCallerCountsOnlyWhenWhole) {
  TempDir dir;
  const fs::path file = dir.path() / "ledger.json";
  std::ofstream(file) << "old";
  auto pieces = [](bool failAtTheEnd) {
    // The flag is captured by value because this callback outlives the call that made it.
    return [failAtTheEnd](int fd) -> Status {
      for (int i = 0; i < 3; ++i) {
        Status wrote = writeAll(fd, "piece;");
        if (!wrote.ok()) return wrote;
      }
      // Fails only after all 18 bytes are written, so complete-looking content must still be
      // dropped when the callback reports an error.
      if (failAtTheEnd) return Error::posix(EIO, "cannot read the source");
      return okStatus();
    };
  };

  Status failed = replaceFileAtomically(file, pieces(true), "ledger-");
  ASSERT_FALSE(failed.ok());
  // The callback's EIO comes back under the write-failure code, with its message kept inside the
  // new one.
  EXPECT_EQ(failed.error().code, ErrorCode::kWriteFailed);
  EXPECT_NE(failed.error().message.find("cannot read the source"), std::string::npos) << failed.error().message;
  EXPECT_EQ(contentOf(file), "old");
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"ledger.json"}));

  FileDescriptor written(-1);
  Status replaced = replaceFileAtomically(file, pieces(false), "ledger-", true, &written);
  ASSERT_TRUE(replaced.ok()) << replaced.error().message;
  EXPECT_EQ(contentOf(file), "piece;piece;piece;");
  // The descriptor reads the new file, even once another file replaced it.
  ASSERT_TRUE(replaceFileAtomically(file, "newer", "ledger-").ok());
  char bytes[6] = {};
  // Offset 6 is the start of the second "piece;". The path now holds the 5 bytes of "newer", so a
  // descriptor on that file would read nothing here. pread takes its own offset and so does not
  // depend on where writing left the file position.
  ASSERT_EQ(::pread(written.get(), bytes, 6, 6), 6);
  EXPECT_EQ(std::string(bytes, 6), "piece;");
}

TEST(ReplaceFileAtomically, ReplacesWhatALinkLeadsToAndKeepsTheLink) {
  TempDir dir;
  const fs::path target = dir.path() / "elsewhere" / "ledger.json";
  fs::create_directories(dir.path() / "here");
  // A relative link is resolved from the folder holding it, hence the "..". The folder "elsewhere"
  // does not exist yet, so the first round must create it as well as the file, and the second
  // replaces an existing target.
  fs::create_symlink("../elsewhere/ledger.json", dir.path() / "here" / "link");  // dangling for now
  for (const char* content : {"one", "two"}) {
    Status written = replaceFileAtomically(dir.path() / "here" / "link", content, "ledger-");
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_TRUE(fs::is_symlink(dir.path() / "here" / "link"));
    EXPECT_EQ(contentOf(target), content);
  }
  EXPECT_EQ(namesIn(dir.path() / "here"), (std::set<std::string>{"link"}));
  EXPECT_EQ(namesIn(target.parent_path()), (std::set<std::string>{"ledger.json"}));
}

TEST(FinalTarget, FollowsLinksOfTheLastComponentOnly) {
  TempDir dir;
  const fs::path d = dir.path();
  fs::create_directories(d / "real");
  std::ofstream(d / "real" / "file") << "x";
  fs::create_directory_symlink(d / "real", d / "folder-link");
  fs::create_symlink(d / "real" / "file", d / "absolute");
  fs::create_symlink("real/file", d / "relative");
  fs::create_symlink("relative", d / "chain");
  fs::create_symlink("nowhere/file", d / "dangling");
  fs::create_symlink("loop-b", d / "loop-a");
  fs::create_symlink("loop-a", d / "loop-b");
  // Paths compare by their spelling, so the folder-link case would fail if that link were
  // resolved. "chain" takes two steps, to "relative" and then to "real/file", each read from the
  // link's own folder. A missing target is a valid answer, not an error.
  const std::pair<fs::path, fs::path> cases[] = {
      {d / "real" / "file", d / "real" / "file"},
      {d / "missing", d / "missing"},
      {d / "folder-link" / "file", d / "folder-link" / "file"},  // links above the last component stay
      {d / "absolute", d / "real" / "file"},
      {d / "relative", d / "real/file"},
      {d / "chain", d / "real/file"},
      {d / "dangling", d / "nowhere/file"},
  };
  for (const auto& [path, expected] : cases) {
    auto target = finalTarget(path);
    ASSERT_TRUE(target.ok()) << path;
    EXPECT_EQ(*target, expected) << path;
  }
  auto loop = finalTarget(d / "loop-a");
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().posixErrno, ELOOP);
}

TEST(IsTemporaryName, MatchesOnlyTheNamesReplaceFileAtomicallyGives) {
  const std::string uuid = randomUUID();
  EXPECT_TRUE(isTemporaryName(".ledger-" + uuid, "ledger-"));
  // In turn: no leading dot, one character too many, one too few, another prefix, and the right
  // length of 36 with no hex digits.
  for (const std::string& name : {"ledger-" + uuid, ".ledger-" + uuid + "x", ".ledger-" + uuid.substr(1),
                                  ".other-" + uuid, ".ledger-" + std::string(36, '-')}) {
    EXPECT_FALSE(isTemporaryName(name, "ledger-")) << name;
  }
}

TEST(ReadRegularFile, RefusesAnythingButARegularFileWithoutBlocking) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "content";
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang the
  // test instead of failing it.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "file", dir.path() / "link");
  FileVersion version;
  auto linked = readRegularFile(dir.path() / "link", &version);
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(*linked, "content");
  // The version reported through the link is that of the file it leads to.
  EXPECT_EQ(version, versionOf(dir.path() / "file").value());
  EXPECT_EQ(readRegularFile(dir.path() / "missing").error().code, ErrorCode::kNoSuchFile);
  for (const char* name : {"fifo", "."}) {
    auto read = readRegularFile(dir.path() / name);
    ASSERT_FALSE(read.ok()) << name;
    EXPECT_EQ(read.error().posixErrno, EINVAL) << name;
  }
}

TEST(ReadAll, StopsAsSoonAsTheContentExceedsTheLimit) {
  TempDir dir;
  const size_t kChunk = 1 << 20;
  struct Case {
    size_t bytes;
    std::optional<uint64_t> limit;
    bool within;
  };
  // The limit is inclusive: 10 bytes fit a limit of 10 but not 9, and 3145729 bytes miss a limit
  // of 3145728 by one.
  const Case cases[] = {
      {0, 0, true},
      {10, 10, true},
      {10, 9, false},
      {3 * kChunk, 3 * kChunk, true},
      {3 * kChunk + 1, 3 * kChunk, false},
      {3 * kChunk, std::nullopt, true},
  };
  ReadBuffer buffer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string content(c.bytes, 'a');
    // Puts a digit at every 997th byte ('0' at 0, '7' at 997, '4' at 1994), so that a lost,
    // repeated or misplaced block shows up in the comparison.
    for (size_t i = 0; i < content.size(); i += 997) content[i] = static_cast<char>('0' + i % 10);
    const fs::path file = dir.path() / "f";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // One buffer serves all cases, so content left from the previous case must go first.
    buffer.clear();
    bool within = false;
    // Going over the limit is not an error: the status stays ok and only the flag turns false.
    Status read = readAll(fd, buffer, c.limit, within);
    ::close(fd);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(within, c.within);
    if (c.within) {
      EXPECT_EQ(buffer.view(), content);
    } else {
      // Reading the limit is valid here because the one case without a limit is expected to fit.
      EXPECT_LE(buffer.size(), *c.limit);
    }
  }
}

TEST(ReadFile, TellsAMissingFileFromOtherFailures) {
  TempDir dir;
  auto missing = readFile(dir.path() / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ErrorCode::kNoSuchFile);
  auto folder = readFile(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().code, ErrorCode::kPosix);
  // readRegularFile gives EINVAL for a folder, whereas this reader passes on the system's EISDIR.
  EXPECT_EQ(folder.error().posixErrno, EISDIR);
}

// A relative or empty HOME names no home folder: the password database's
// entry stands in, as it does when HOME is unset.
TEST(HomeFolder, TakesHomeOnlyWhenItIsAbsolute) {
  const char* saved = std::getenv("HOME");
  // Copied into a string because changing the environment can invalidate the pointer getenv
  // returned.
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::unsetenv("HOME");
  // Taken while HOME is unset, this is the baseline the relative and empty values must fall back
  // to.
  const fs::path fromDatabase = homeFolder();
  EXPECT_TRUE(fromDatabase.is_absolute()) << fromDatabase;
  const std::pair<const char*, fs::path> cases[] = {
      {"/home/ada", "/home/ada"}, {"home/ada", fromDatabase}, {"", fromDatabase}};
  for (const auto& [home, expected] : cases) {
    ::setenv("HOME", home, 1);
    EXPECT_EQ(homeFolder(), expected) << "HOME=" << home;
  }
  // An absent value means HOME was unset, which differs from set but empty, so it is unset again.
  if (old) {
    ::setenv("HOME", old->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST(AttributesOf, DescribesALinkItselfNotItsTarget) {
  TempDir dir;
  std::ofstream(dir.path() / "target") << "12345";
  fs::create_symlink(dir.path() / "target", dir.path() / "link");
  auto target = attributesOf(dir.path() / "target");
  auto link = attributesOf(dir.path() / "link");
  ASSERT_TRUE(target.ok() && link.ok());
  EXPECT_TRUE(target->regular);
  EXPECT_EQ(target->bytes, 5u);
  EXPECT_FALSE(link->regular);
  // A separate inode shows that the link was examined without being followed.
  EXPECT_NE(link->inode, target->inode);
  EXPECT_EQ(attributesOf(dir.path() / "missing").error().code, ErrorCode::kNoSuchFile);
}

TEST(RandomUUID, IsCanonicalUpperCaseVersion4AndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = randomUUID();
    ASSERT_EQ(id.size(), 36u);
    for (size_t k = 0; k < id.size(); ++k) {
      // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-') << id;
      } else {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[k])) || (id[k] >= 'A' && id[k] <= 'F')) << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;
    // Index 19 opens the fourth group and carries the variant: its top two bits are 10, which
    // leaves 8, 9, A or B.
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a single repeated id would leave fewer than 1000.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace tq
