/*
 * Runs real timers on a one-thread pool to check where callbacks run, that a callback may destroy
 * its own timer, and that cancelling frees what a callback holds.
 */
#include "foundation/common/asio_timer_service.h"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "foundation/common/timeout.h"

namespace tarvex::foundation {
namespace {

using namespace std::chrono_literals;

TEST(AsioTimerServiceTest, FiresOnThePoolAndMayDisposeItselfFromItsCallback) {
  asio::thread_pool pool(1);
  AsioTimerService timers(pool.get_executor());
  std::promise<bool> onPool;
  std::unique_ptr<OneShotTimer> timer;
  std::mutex mutex;
  {
    // Held until Start's result is assigned: a 0 ms timer may fire on the pool thread before that,
    // and its callback would then reset a handle not yet stored.
    std::lock_guard lock(mutex);
    timer = timers.Start(0ms, [&] {
      std::lock_guard inner(mutex);
      timer.reset();
      onPool.set_value(pool.get_executor().running_in_this_thread());
    });
  }
  auto result = onPool.get_future();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(result.get());
  pool.join();
}

TEST(AsioTimerServiceTest, CancelledTimerReleasesItsCallbackWithoutFiring) {
  asio::thread_pool pool(1);
  AsioTimerService timers(pool.get_executor());
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  auto timer = timers.Start(std::chrono::hours(1), [held] { ++*held; });
  // Leaves the callback's copy as the sole owner, so the weak pointer expires exactly when the
  // callback is released.
  held.reset();
  timer->Cancel();
  // The release is posted to the timer's strand; joining the pool waits for it.
  pool.join();
  EXPECT_TRUE(watch.expired());
  EXPECT_THROW(timers.Start(-1ms, [] {}), std::invalid_argument);
}

}  // namespace
}  // namespace tarvex::foundation
