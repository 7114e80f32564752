#include "core/support/file_lock.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/temp_dir.h"

namespace tq {
namespace {

using testing_files::modeOf;
using testing_files::TempDir;

// A caller on an event loop learns at once that the lock is taken, and gets
// it as soon as the holder lets go.
TEST(FileLock, TryingNeverWaitsForTheHolder) {
  TempDir dir;
  const auto path = dir.path() / ".account.lock";
  std::optional<FileLock> held = std::move(FileLock::acquire(path)).value();
  EXPECT_EQ(modeOf(path) & 0777, 0600u);

  auto taken = FileLock::tryAcquire(path);
  ASSERT_TRUE(taken.ok()) << taken.error().message;
  EXPECT_FALSE(taken->has_value());

  held.reset();
  auto free = FileLock::tryAcquire(path);
  ASSERT_TRUE(free.ok()) << free.error().message;
  EXPECT_TRUE(free->has_value());
  EXPECT_FALSE(FileLock::tryAcquire(path)->has_value());
}

// A caller that may wait a moment (a status line) gives up within its
// bound, and gets the lock once it is free.
TEST(FileLock, TryingForAWhileGivesUpInTime) {
  TempDir dir;
  const auto path = dir.path() / "lock";
  std::optional<FileLock> held = std::move(FileLock::acquire(path)).value();
  auto tried = FileLock::tryAcquire(path, std::chrono::milliseconds(20));
  ASSERT_TRUE(tried.ok());
  EXPECT_FALSE(tried->has_value());
  held.reset();
  tried = FileLock::tryAcquire(path, std::chrono::milliseconds(20));
  ASSERT_TRUE(tried.ok());
  EXPECT_TRUE(tried->has_value());
}

TEST(FileLock, TryingFailsOnWhatIsNoLockFile) {
  TempDir dir;
  const auto folder = dir.path() / "folder";
  std::filesystem::create_directory(folder);
  const auto link = dir.path() / "link";
  std::filesystem::create_symlink(dir.path() / "elsewhere", link);
  for (const auto& path : {folder, link}) {
    SCOPED_TRACE(path.string());
    auto tried = FileLock::tryAcquire(path);
    ASSERT_FALSE(tried.ok());
    EXPECT_NE(tried.error().message.find(path.string()), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere"));
}

}  // namespace
}  // namespace tq
