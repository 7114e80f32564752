#include "core/support/file_lock.h"

#include <gtest/gtest.h>

#include "tests/temp_dir.h"

namespace tq {
namespace {

// Whoever cannot wait (a status line) gives up within its bound, and gets
// the lock once it is free.
TEST(FileLock, TryingForAHeldLockGivesUpInTime) {
  testing_files::TempDir dir;
  const std::filesystem::path path = dir.path() / "lock";
  auto held = FileLock::acquire(path);
  ASSERT_TRUE(held.ok());
  auto tried = FileLock::tryAcquire(path, std::chrono::milliseconds(20));
  ASSERT_TRUE(tried.ok());
  EXPECT_FALSE(tried->has_value());
  { FileLock release = std::move(held).value(); }
  tried = FileLock::tryAcquire(path, std::chrono::milliseconds(20));
  ASSERT_TRUE(tried.ok());
  EXPECT_TRUE(tried->has_value());
}

}  // namespace
}  // namespace tq
