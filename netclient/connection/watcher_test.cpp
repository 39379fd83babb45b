/*
 * Feeds one watcher a run of states and counts the events it raises.
 */
#include "netclient/connection/watcher.h"

#include <gtest/gtest.h>

namespace tarvex::netclient {
namespace {

TEST(WatcherTest, LossAndRestoreAreRaisedOnChangesOnlyAndNotOnceStopped) {
  Watcher watcher;
  int lost = 0, restored = 0;
  watcher.Lost.Subscribe([&] { ++lost; });
  watcher.Restored.Subscribe([&] { ++restored; });
  EXPECT_EQ(watcher.AddWatch(3, 9, "first"), 1);
  EXPECT_EQ(watcher.AddWatch(3, 9, "second"), 2);
  // The watcher starts available, so the first true is silent; the two falls give two losses, and
  // the rise between them gives one restore.
  for (const bool available : {true, false, false, true, true, false}) watcher.Report(available);
  EXPECT_EQ(lost, 2);
  EXPECT_EQ(restored, 1);
  watcher.Stop();
  // The last state was false, so only the stop keeps this true from raising Restored.
  watcher.Report(true);
  EXPECT_EQ(restored, 1);
  EXPECT_EQ(watcher.AddWatch(3, 9, "late"), 0);
  EXPECT_TRUE(watcher.Watches().empty());
}

}  // namespace
}  // namespace tarvex::netclient
