// One tray application per user: the hand-over between two starts, and the
// socket a crashed instance left behind.
#include "app/single_instance.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

namespace tq {
namespace {

TEST(SingleInstance, ASecondStartHandsItsArgumentsToTheFirst) {
  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("instance.socket"));
  SingleInstance first(name);
  EXPECT_FALSE(first.handOver({}));  // nobody runs yet
  ASSERT_TRUE(first.listen());
  QSignalSpy activated(&first, &SingleInstance::activated);

  // The hand-over waits for an answer, so the second start runs elsewhere.
  std::atomic<int> tookIt = -1;
  std::thread second([&] {
    SingleInstance later(name);
    tookIt = later.handOver({QStringLiteral("tallyquill://oauth/callback?code=1"), QString()});
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return tookIt != -1; }, 10000));
  second.join();
  EXPECT_EQ(tookIt, 1);
  ASSERT_EQ(activated.count(), 1);
  EXPECT_EQ(activated.front().front().toStringList(), QStringList{"tallyquill://oauth/callback?code=1"});
}

TEST(SingleInstance, TakesOverTheSocketOfACrashedInstance) {
  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("instance.socket"));
  {
    // A socket file nobody listens on, as a killed process leaves it.
    QLocalServer stale;
    ASSERT_TRUE(stale.listen(name));
    stale.setMaxPendingConnections(0);
    ::close(static_cast<int>(stale.socketDescriptor()));
  }
  SingleInstance next(name);
  EXPECT_FALSE(next.handOver({}));
  EXPECT_TRUE(next.listen());
}

}  // namespace
}  // namespace tq
