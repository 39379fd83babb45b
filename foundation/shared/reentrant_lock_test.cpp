/*
 * Exercises ReentrantLock through Run, nested on one thread and from two threads in turn. The
 * cases copy the lock's three readings into a LockState while a callback runs and compare the
 * copies as a whole, with kFree as the state expected once the last entry is left.
 */
#include "foundation/shared/reentrant_lock.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/logging/log.h"

namespace tarvex::foundation {
namespace {

struct LockState {
  bool held;
  int32_t owner;
  int32_t count;
  bool operator==(const LockState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LockState& s) {
  return out << "{held " << s.held << ", owner " << s.owner << ", count " << s.count << "}";
}

// Makes three separate atomic reads, so the result is consistent only while no other thread enters
// or leaves; the cases call it inside Run or when no other thread is using the lock.
LockState StateOf(const ReentrantLock& lock) {
  return {lock.IsHeld(), lock.OwnerThreadId(), lock.RecursionCount()};
}

const LockState kFree{false, 0, 0};

TEST(ReentrantLockTest, NestedRunCountsDepthAndRecordsTheOwner) {
  ReentrantLock lock;
  const int32_t self = Log::CurrentThreadId();
  LockState outerBefore{}, inner{}, outerAfter{};
  lock.Run([&] {
    outerBefore = StateOf(lock);
    lock.Run([&] { inner = StateOf(lock); });
    outerAfter = StateOf(lock);
  });
  EXPECT_EQ(outerBefore, (LockState{true, self, 1}));
  EXPECT_EQ(inner, (LockState{true, self, 2}));
  EXPECT_EQ(outerAfter, (LockState{true, self, 1}));
  EXPECT_EQ(StateOf(lock), kFree);
}

TEST(ReentrantLockTest, AFailingCallbackLeavesTheLockAndReachesTheCaller) {
  ReentrantLock lock;
  LockState afterInnerFailure{};
  try {
    lock.Run([&] {
      try {
        // The inner Run leaves its entry before the catch below runs, so the snapshot there shows
        // count 1, not 2; the outer throw then brings it to 0.
        lock.Run([] { throw std::runtime_error("inner"); });
      } catch (const std::runtime_error&) {
        afterInnerFailure = StateOf(lock);
      }
      throw std::invalid_argument("outer");
    });
    FAIL() << "the callback's exception was swallowed";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "outer");
  }
  EXPECT_EQ(afterInnerFailure, (LockState{true, Log::CurrentThreadId(), 1}));
  EXPECT_EQ(StateOf(lock), kFree);

  // Left for real, not only in the bookkeeping: another thread can enter.
  std::async(std::launch::async, [&] { lock.Run([] {}); }).get();
  EXPECT_EQ(StateOf(lock), kFree);
}

TEST(ReentrantLockTest, EachHolderRecordsItsOwnThread) {
  ReentrantLock lock;
  const int32_t self = Log::CurrentThreadId();
  LockState seenByOther{};
  int32_t otherId = 0;
  // Waiting on get() keeps the two holders from overlapping and lets this thread read the captured
  // results without a lock.
  std::async(std::launch::async, [&] {
    otherId = Log::CurrentThreadId();
    lock.Run([&] { seenByOther = StateOf(lock); });
  }).get();
  EXPECT_NE(otherId, self);
  EXPECT_EQ(seenByOther, (LockState{true, otherId, 1}));
  lock.Run([&] { EXPECT_EQ(StateOf(lock), (LockState{true, self, 1})); });
}

}  // namespace
}  // namespace tarvex::foundation
