/*
 * Exercises registration, cancellation and disposal together, mostly on one thread, where Cancel
 * runs the callbacks before it returns and plain counters are enough. The test of a Dispose that
 * waits uses a second thread and two promises to fix the order of steps. The last tests cover
 * tokens, with and without a source.
 */
#include "foundation/common/cancellation_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/common/operation_canceled_exception.h"

namespace tarvex::foundation {
namespace {

TEST(CancellationSourceTest, CancelRunsEachCallbackOnceInRegistrationOrder) {
  CancellationSource source;
  std::vector<int> calls;
  auto r1 = source.Token().Register([&] { calls.push_back(1); });
  auto r2 = source.Token().Register([&] { calls.push_back(2); });
  auto r3 = source.Token().Register([&] { calls.push_back(3); });

  source.Cancel();
  // Finds the flag already set and returns, so the list keeps three entries.
  source.Cancel();

  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(source.Token().IsCancellationRequested());
}

TEST(CancellationSourceTest, RegisteringAfterCancelRunsAtOnce) {
  CancellationSource source;
  source.Cancel();
  int calls = 0;

  // The callback runs inside Register, and the registration comes back empty, which is why
  // Unregister answers false below.
  auto registration = source.Token().Register([&] { ++calls; });

  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(registration.Unregister());
}

TEST(CancellationSourceTest, UnregisteredCallbackDoesNotRun) {
  CancellationSource source;
  int calls = 0;
  auto registration = source.Token().Register([&] { ++calls; });

  EXPECT_TRUE(registration.Unregister());
  // The first call emptied the registration, so there is nothing left to remove.
  EXPECT_FALSE(registration.Unregister());
  source.Cancel();

  EXPECT_EQ(calls, 0);
}

TEST(CancellationSourceTest, DestroyedRegistrationDoesNotRun) {
  CancellationSource source;
  int calls = 0;
  {
    auto registration = source.Token().Register([&] { ++calls; });
  }
  source.Cancel();
  EXPECT_EQ(calls, 0);
}

TEST(CancellationSourceTest, CallbackCanUnregisterALaterCallbackAndItselfDuringCancel) {
  CancellationSource source;
  std::vector<std::string> calls;
  // Both are declared ahead of the callbacks because the first callback captures them by reference
  // and disposes them while Cancel runs.
  CancellationRegistration first;
  CancellationRegistration second;
  first = source.Token().Register([&] {
    calls.push_back("first");
    first.Dispose();  // its own registration: must not wait for itself
    second.Dispose();
  });
  second = source.Token().Register([&] { calls.push_back("second"); });

  source.Cancel();

  EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
}

TEST(CancellationSourceTest, EveryCallbackRunsAndTheFirstExceptionReachesTheCanceller) {
  CancellationSource source;
  int ran = 0;
  auto r1 = source.Token().Register([&] {
    ++ran;
    throw std::runtime_error("first");
  });
  auto r2 = source.Token().Register([&] {
    ++ran;
    throw std::logic_error("second");
  });
  // Registered after the two that throw: ran reaches 3 only if Cancel goes on past both
  // exceptions.
  auto r3 = source.Token().Register([&] { ++ran; });

  try {
    source.Cancel();
    FAIL() << "Cancel should rethrow";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "first");
  }
  EXPECT_EQ(ran, 3);
}

TEST(CancellationSourceTest, DisposeWaitsForTheCallbackRunningOnAnotherThread) {
  CancellationSource source;
  std::promise<void> entered;
  std::promise<void> disposing;
  std::atomic<bool> disposeReturned{false};
  // Starts as true so that the test also fails if the callback never gets as far as storing its
  // reading.
  bool returnedBeforeCallbackEnded = true;
  auto registration = source.Token().Register([&] {
    entered.set_value();
    disposing.get_future().wait();
    // Gives a Dispose that does not wait the chance to return; with the wait it cannot.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    returnedBeforeCallbackEnded = disposeReturned.load();
  });
  std::thread canceller([&] { source.Cancel(); });
  // From here the callback is running and no longer in the map, so Dispose cannot simply remove it
  // and has to wait.
  entered.get_future().wait();

  // Must come before Dispose: the callback waits for this promise while Dispose waits for the
  // callback, so the other order would deadlock.
  disposing.set_value();
  registration.Dispose();
  disposeReturned = true;
  canceller.join();

  EXPECT_FALSE(returnedBeforeCallbackEnded);
}

TEST(CancellationTokenTest, TokenOfNoSourceIsNeverCancelled) {
  // With no state behind it, the token drops the callback and returns an empty registration.
  CancellationToken token = CancellationToken::None();
  int calls = 0;
  auto registration = token.Register([&] { ++calls; });

  EXPECT_FALSE(token.CanBeCanceled());
  EXPECT_FALSE(token.IsCancellationRequested());
  EXPECT_NO_THROW(token.ThrowIfCancellationRequested());
  EXPECT_EQ(calls, 0);
}

TEST(CancellationTokenTest, ThrowIfCancellationRequestedThrowsOnceCancelled) {
  CancellationSource source;
  auto token = source.Token();
  EXPECT_TRUE(token.CanBeCanceled());
  EXPECT_NO_THROW(token.ThrowIfCancellationRequested());
  source.Cancel();
  EXPECT_THROW(token.ThrowIfCancellationRequested(), OperationCanceledException);
}

}  // namespace
}  // namespace tarvex::foundation
