/*
 * Exercises the lock through its Releasers, with blocking threads, with coroutines and with both
 * at once. The coroutine tests about ordering and cancellation drive an io_context by hand on the
 * test thread: poll runs what is ready and returns, which parks a coroutine in the lock's queue at
 * a known moment, and run finishes the rest. The last test uses real threads and checks mutual
 * exclusion by a counter.
 */
#include "foundation/common/async_lock.h"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/common/spawn_shared.h"

namespace tarvex::foundation {
namespace {

using namespace std::chrono_literals;

TEST(AsyncLockTest, ReleaserHoldsTheLockUntilReleasedOrDestroyed) {
  AsyncLock lock;
  {
    auto held = lock.Lock();
    EXPECT_TRUE(held.OwnsLock());
    EXPECT_TRUE(lock.IsLocked());
    // A successful TryLock in such an expression would be undone at the end of the statement, when
    // the temporary Releaser is destroyed; that is why the lock is free again after the
    // EXPECT_TRUE below.
    EXPECT_FALSE(lock.TryLock());

    AsyncLock::Releaser moved = std::move(held);
    EXPECT_FALSE(held.OwnsLock());
    EXPECT_TRUE(lock.IsLocked());
    moved.Release();
    // The second call must do nothing, as the first one emptied the Releaser.
    moved.Release();
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_TRUE(lock.TryLock());
  }
  EXPECT_FALSE(lock.IsLocked());
}

TEST(AsyncLockTest, TryLockWithTimeOutGivesUpWhenTheLockIsNeverReleased) {
  AsyncLock lock;
  auto held = lock.Lock();
  auto attempt = lock.TryLock(20ms);
  EXPECT_FALSE(attempt);
  held.Release();
  EXPECT_TRUE(lock.TryLock(20ms));
}

TEST(AsyncLockTest, BlockedThreadGetsTheLockWhenItIsReleased) {
  AsyncLock lock;
  auto held = lock.Lock();
  bool acquired = false;
  std::thread waiter([&] {
    auto mine = lock.TryLock(kInfiniteTimeout);
    acquired = mine.OwnsLock();
  });
  // The thread may reach TryLock before or after this release; the test holds in both orders. The
  // join below makes reading the plain bool sound.
  held.Release();
  waiter.join();
  EXPECT_TRUE(acquired);
  EXPECT_FALSE(lock.IsLocked());
}

TEST(AsyncLockTest, AwaitingWaitersAreServedInArrivalOrder) {
  AsyncLock lock;
  asio::io_context io;
  std::vector<std::string> order;
  auto holder = lock.Lock();
  std::vector<SharedTask<void>> waiters;
  for (std::string name : {"a", "b", "c"}) {
    waiters.push_back(SpawnShared(io.get_executor(), [&, name]() -> asio::awaitable<void> {
      auto releaser = co_await lock.LockAsync();
      order.push_back(name);
    }));
    // Polling after each spawn queues this waiter before the next one exists, which fixes the
    // arrival order as a, b, c.
    io.poll();
  }
  EXPECT_TRUE(order.empty());

  holder.Release();
  io.run();

  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(lock.IsLocked());
}

TEST(AsyncLockTest, ANewcomerNeverOvertakesAWaiterTheLockWasHandedTo) {
  AsyncLock lock;
  asio::io_context io;
  std::vector<std::string> order;
  auto holder = lock.Lock();
  auto taker = [&](std::string name) {
    return SpawnShared(io.get_executor(), [&, name]() -> asio::awaitable<void> {
      auto releaser = co_await lock.LockAsync();
      order.push_back(name);
    });
  };
  auto first = taker("queued");
  io.poll();

  // Released while "queued" waits: the lock is its own before it even resumes.
  holder.Release();
  // The coroutine has not run since the release, so only the direct hand-over can make the lock
  // count as taken here.
  EXPECT_TRUE(lock.IsLocked());
  EXPECT_FALSE(lock.TryLock());
  EXPECT_FALSE(lock.TryLock(10ms));
  auto second = taker("newcomer");
  io.run();

  EXPECT_EQ(order, (std::vector<std::string>{"queued", "newcomer"}));
  EXPECT_FALSE(lock.IsLocked());
}

TEST(AsyncLockTest, CancelledWaiterLeavesTheQueueWithoutTakingTheLock) {
  AsyncLock lock;
  asio::io_context io;
  auto holder = lock.Lock();
  asio::cancellation_signal signal;
  bool cancelledEnded = false;
  // Spawned directly rather than through SpawnShared, so that the cancellation slot can be bound
  // to the completion handler.
  asio::co_spawn(
      io, lock.LockAsync(),
      asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error, AsyncLock::Releaser r) {
        cancelledEnded = error != nullptr && !r.OwnsLock();
      }));
  bool secondGotIt = false;
  auto second = SpawnShared(io.get_executor(), [&]() -> asio::awaitable<void> {
    auto releaser = co_await lock.LockAsync();
    secondGotIt = true;
  });
  io.poll();

  // The first waiter is cancelled while the holder still has the lock. If its place in the queue
  // remained, the release below could go to it and the second waiter would never run.
  signal.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_TRUE(cancelledEnded);
  holder.Release();
  io.run();

  EXPECT_TRUE(secondGotIt);
  EXPECT_FALSE(lock.IsLocked());
}

// Coroutines on several threads and blocking threads all guard one plain counter.
TEST(AsyncLockTest, AwaitedAndBlockingHoldersExcludeEachOther) {
  AsyncLock lock;
  int counter = 0;
  constexpr int kRounds = 300;
  asio::thread_pool pool(3);
  std::vector<SharedTask<void>> coroutines;
  for (int i = 0; i < 3; ++i) {
    coroutines.push_back(SpawnShared(pool.get_executor(), [&]() -> asio::awaitable<void> {
      for (int round = 0; round < kRounds; ++round) {
        auto releaser = co_await lock.LockAsync();
        // Reading and writing in separate steps makes an overlap of two holders show up as a lost
        // increment.
        int seen = counter;
        counter = seen + 1;
      }
    }));
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        auto releaser = lock.Lock();
        int seen = counter;
        counter = seen + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto& coroutine : coroutines) coroutine.Wait();
  pool.join();

  // Three coroutines and two threads with 300 rounds each give 1500.
  EXPECT_EQ(counter, 5 * kRounds);
}

}  // namespace
}  // namespace tarvex::foundation
