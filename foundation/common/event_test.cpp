/*
 * Covers the order of handlers, removal, exceptions and concurrent changes of the event. Handlers
 * record their calls in local lists or counters, which the tests compare after Raise returns; this
 * works because handlers run on the raising thread.
 */
#include "foundation/common/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvex::foundation {
namespace {

TEST(EventTest, RaiseCallsHandlersInSubscriptionOrderWithTheArguments) {
  Event<int, const std::string&> event;
  std::vector<std::string> calls;
  event.Subscribe([&](int n, const std::string& s) { calls.push_back("a" + std::to_string(n) + s); });
  event.Subscribe([&](int n, const std::string& s) { calls.push_back("b" + std::to_string(n) + s); });

  event.Raise(7, "x");

  EXPECT_EQ(calls, (std::vector<std::string>{"a7x", "b7x"}));
}

TEST(EventTest, UnsubscribeRemovesOnlyThatHandlerAndAnswersWhetherItDid) {
  Event<> event;
  int a = 0;
  int b = 0;
  auto tokenA = event.Subscribe([&] { ++a; });
  event.Subscribe([&] { ++b; });

  EXPECT_TRUE(event.Unsubscribe(tokenA));
  EXPECT_FALSE(event.Unsubscribe(tokenA));
  // The empty token has value 0, while ids start at 1, so it matches no handler.
  EXPECT_FALSE(event.Unsubscribe(EventToken{}));
  event.Raise();

  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
}

TEST(EventTest, EmptyHandlerIsNotAdded) {
  Event<> event;
  EXPECT_FALSE(event.Subscribe(nullptr));
  EXPECT_FALSE(event.HasSubscribers());
  event.Raise();
}

// The first Raise walks the snapshot of first and second, so second is still called after its
// removal and late is not called yet. Once first is unsubscribed, the list holds late alone, which
// the second Raise calls.
TEST(EventTest, ChangesDuringRaiseApplyFromTheNextRaise) {
  Event<> event;
  std::vector<std::string> calls;
  EventToken second;
  EventToken first = event.Subscribe([&] {
    calls.push_back("first");
    event.Unsubscribe(second);
    event.Subscribe([&] { calls.push_back("late"); });
  });
  second = event.Subscribe([&] { calls.push_back("second"); });

  event.Raise();
  event.Unsubscribe(first);
  event.Raise();

  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "late"}));
}

TEST(EventTest, HandlerExceptionStopsTheRaiseAndReachesTheRaiser) {
  Event<> event;
  int after = 0;
  event.Subscribe([] { throw std::runtime_error("handler"); });
  event.Subscribe([&] { ++after; });

  EXPECT_THROW(event.Raise(), std::runtime_error);
  EXPECT_EQ(after, 0);
}

// Lost updates of the copy-on-write list would drop or resurrect handlers.
TEST(EventTest, ConcurrentSubscribeUnsubscribeAndRaiseLoseNoSubscription) {
  Event<std::atomic<int>*> event;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::atomic<bool> stop{false};
  std::thread raiser([&] {
    // Takes the hits of the background raises, so that they do not count in the final total.
    std::atomic<int> sink{0};
    while (!stop.load()) event.Raise(&sink);
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        auto kept = event.Subscribe([](std::atomic<int>* hits) { hits->fetch_add(1); });
        // Adds far more than all kept handlers together, so a single dropped handler that came
        // back would be plain in the total.
        auto dropped = event.Subscribe([](std::atomic<int>* hits) { hits->fetch_add(1000000); });
        ASSERT_TRUE(kept);
        ASSERT_TRUE(event.Unsubscribe(dropped));
      }
    });
  }
  for (auto& worker : workers) worker.join();
  stop = true;
  raiser.join();

  std::atomic<int> hits{0};
  event.Raise(&hits);
  // Each of the 4 threads keeps 200 handlers and each adds 1, so this one Raise must give 800; a
  // lost subscription makes it less.
  EXPECT_EQ(hits.load(), kThreads * kPerThread);
}

}  // namespace
}  // namespace tarvex::foundation
