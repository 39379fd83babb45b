/*
 * Checks ReentrantLockGuard against a real ReentrantLock, comparing the guard's own flag with the
 * lock's held state, owner and recursion count as entries are made and left. Each case builds its
 * own lock, so no state passes between cases. Some cases start a second thread: the lock lets its
 * holder enter again, so only a different thread can show whether the lock is really free or
 * really taken.
 */
#include "foundation/shared/reentrant_lock_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "foundation/logging/log.h"

namespace tarvex::foundation {
namespace {

using namespace std::chrono_literals;

// Long enough for a thread that wrongly got in to show it; only ever waited out when the lock works.
constexpr auto kBlockedWindow = 50ms;

TEST(ReentrantLockGuardTest, AGuardWithoutAcquireHoldsNothing) {
  ReentrantLock lock;
  ReentrantLockGuard guard(lock, false);
  EXPECT_FALSE(guard.IsHeld());
  guard.Release();
  guard.Dispose();
  EXPECT_FALSE(lock.IsHeld());
  EXPECT_EQ(lock.RecursionCount(), 0);
  // The entry must come from another thread, since this one could re-enter a lock it had failed to
  // leave. If the lock were still held, get() would hang rather than report a failure.
  std::async(std::launch::async, [&] { ReentrantLockGuard other(lock, true); }).get();
}

TEST(ReentrantLockGuardTest, AcquireReleaseAndAcquireAgain) {
  ReentrantLock lock;
  ReentrantLockGuard guard(lock, true);
  EXPECT_TRUE(guard.IsHeld());
  EXPECT_EQ(lock.RecursionCount(), 1);
  EXPECT_EQ(lock.OwnerThreadId(), Log::CurrentThreadId());
  guard.Release();
  EXPECT_FALSE(guard.IsHeld());
  EXPECT_FALSE(lock.IsHeld());
  guard.Release();
  EXPECT_EQ(lock.RecursionCount(), 0);
  guard.Acquire();
  EXPECT_TRUE(guard.IsHeld());
  EXPECT_EQ(lock.RecursionCount(), 1);
}

// Inside an outer entry a guard's extra leave would show as a count below 1 (and an unbalanced monitor).
TEST(ReentrantLockGuardTest, DisposingTwiceReleasesOnce) {
  ReentrantLock lock;
  lock.Run([&] {
    ReentrantLockGuard guard(lock, true);
    EXPECT_EQ(lock.RecursionCount(), 2);
    guard.Dispose();
    guard.Dispose();
    guard.Release();
    EXPECT_EQ(lock.RecursionCount(), 1);
    EXPECT_TRUE(lock.IsHeld());
  });
  EXPECT_FALSE(lock.IsHeld());
}

TEST(ReentrantLockGuardTest, ASecondEntryThroughOneGuardIsRefused) {
  ReentrantLock lock;
  ReentrantLockGuard guard(lock, true);
  try {
    guard.Acquire();
    FAIL() << "second acquire accepted";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::resource_deadlock_would_occur);
  }
  // The refusal comes before the lock is entered, so the count stays at 1 and the single Dispose
  // below frees it.
  EXPECT_EQ(lock.RecursionCount(), 1);
  guard.Dispose();
  EXPECT_THROW(guard.Acquire(), std::logic_error);
  EXPECT_FALSE(lock.IsHeld());
}

TEST(ReentrantLockGuardTest, LeavingTheScopeReleasesAlsoOnAnError) {
  ReentrantLock lock;
  try {
    ReentrantLockGuard guard(lock, true);
    // Both guards enter the same lock from one thread; unwinding destroys nested first and takes
    // the count from 2 through 1 to 0.
    ReentrantLockGuard nested(lock, true);
    EXPECT_EQ(lock.RecursionCount(), 2);
    throw std::runtime_error("fail");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.IsHeld());
  EXPECT_EQ(lock.RecursionCount(), 0);
  EXPECT_EQ(lock.OwnerThreadId(), 0);
}

TEST(ReentrantLockGuardTest, ReleaseFromAnotherThreadIsRefusedAndChangesNothing) {
  ReentrantLock lock;
  ReentrantLockGuard guard(lock, true);
  const int32_t self = Log::CurrentThreadId();
  // A default error_code means no error, so a Release that wrongly succeeded would fail the
  // comparison below.
  std::error_code refused;
  std::async(std::launch::async, [&] {
    try {
      guard.Release();
    } catch (const std::system_error& e) {
      refused = e.code();
    }
  }).get();
  EXPECT_EQ(refused, std::errc::operation_not_permitted);
  EXPECT_TRUE(guard.IsHeld());
  EXPECT_EQ(lock.OwnerThreadId(), self);
  EXPECT_EQ(lock.RecursionCount(), 1);
}

TEST(ReentrantLockGuardTest, ASecondThreadWaitsUntilTheHolderLeavesEveryLevel) {
  ReentrantLock lock;
  const int32_t self = Log::CurrentThreadId();
  ReentrantLockGuard outer(lock, true);
  ReentrantLockGuard inner(lock, true);
  // A fatal check fits here because the second thread does not exist yet; returning early with a
  // joinable std::thread would terminate the program.
  ASSERT_EQ(lock.RecursionCount(), 2);

  struct Seen {
    int32_t threadId;
    int32_t owner;
    int32_t count;
  };
  std::promise<void> started;
  std::promise<Seen> entered;
  std::thread other([&] {
    started.set_value();
    ReentrantLockGuard guard(lock, true);
    entered.set_value({Log::CurrentThreadId(), lock.OwnerThreadId(), lock.RecursionCount()});
  });
  // Waits until the thread is running, so that the timeouts below reflect blocking on the lock and
  // not a slow thread start.
  started.get_future().wait();
  auto enteredFuture = entered.get_future();

  EXPECT_EQ(enteredFuture.wait_for(kBlockedWindow), std::future_status::timeout) << "entered at depth 2";
  inner.Release();
  EXPECT_EQ(lock.RecursionCount(), 1);
  EXPECT_EQ(lock.OwnerThreadId(), self);
  EXPECT_EQ(enteredFuture.wait_for(kBlockedWindow), std::future_status::timeout) << "entered at depth 1";
  outer.Release();

  const Seen seen = enteredFuture.get();
  // The promise is set while the other thread's guard still holds the lock; only the join ensures
  // that guard is destroyed before the lock is checked as free.
  other.join();
  EXPECT_NE(seen.threadId, self);
  EXPECT_EQ(seen.owner, seen.threadId);
  EXPECT_EQ(seen.count, 1);
  EXPECT_FALSE(lock.IsHeld());
  EXPECT_EQ(lock.OwnerThreadId(), 0);
}

}  // namespace
}  // namespace tarvex::foundation
