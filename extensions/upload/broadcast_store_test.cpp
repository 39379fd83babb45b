#include "extensions/upload/broadcast_store.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/config/memory_config_store.h"
#include "host/core/shared_store.h"

namespace tarvex::extensions {
namespace {

// What the controller publishes through the shared store is what the app reads back: the state, its detail
// and the selected entry's three values.
TEST(SharedStoreBroadcastStoreTest, PublishedStatusAndTimeoutsRoundTripThroughTheSharedStore) {
  auto shared = std::make_shared<host::SharedStore>(std::make_shared<foundation::MemoryConfigStore>());
  SharedStoreBroadcastStore store(shared);
  foundation::BroadcastStatus status;
  status.SetState(8, 1);
  status.SetInfo("Office", "10.1.2.3", 4899);
  store.SaveBroadcastStatus(status);
  const auto [read, time] = shared->LoadBroadcastStatus();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->State(), 8);
  EXPECT_EQ(read->Detail(), 1);
  EXPECT_EQ(read->FirstInfo(), "Office");
  EXPECT_EQ(read->SecondInfo(), "10.1.2.3");
  EXPECT_EQ(read->InfoNumber(), 4899);

  EXPECT_EQ(store.WaitTimeoutMinutes(), host::SharedStore::kWaitTimeoutDefault);
  EXPECT_EQ(store.IdleTimeoutMinutes(), host::SharedStore::kIdleTimeoutDefault);
  shared->SetWaitTimeoutMinutes(-1);
  shared->SetIdleTimeoutMinutes(12);
  EXPECT_EQ(store.WaitTimeoutMinutes(), -1);
  EXPECT_EQ(store.IdleTimeoutMinutes(), 12);
}

}  // namespace
}  // namespace tarvex::extensions
