#include "netclient/connection/instance_slot.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <cstdlib>

namespace tarvex::netclient {
namespace {

// Holds a timer of the task pool, as a connection's watchdog does.
struct TimerHolder {
  asio::steady_timer timer{foundation::TaskPool::Executor()};
};

// A process that ends with the instance still held lets it go after the pool was first used elsewhere: the
// timer must still find its pool (a sanitizer build reports the member call on a destroyed service, and the
// process ends with a failure).
TEST(InstanceSlotDeathTest, AnInstanceHeldAtExitIsLetGoBeforeThePool) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto& slot = InstanceSlot<TimerHolder>::Get();
        slot.instance = std::make_shared<TimerHolder>();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarvex::netclient
