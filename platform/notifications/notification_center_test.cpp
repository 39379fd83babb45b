#include "platform/notifications/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace tarvex::platform {
namespace {

TEST(NotificationCenterTest, ObserversOfTheNameAreCalledInOrder) {
  NotificationCenter center;
  std::vector<std::string> calls;
  const auto first = center.AddObserver("a", [&](std::string_view, const std::shared_ptr<void>& object) {
    calls.push_back("first " + std::to_string(object ? *static_cast<int*>(object.get()) : -1));
  });
  center.AddObserver("a", [&](std::string_view name, const std::shared_ptr<void>&) {
    calls.push_back("second " + std::string(name));
  });
  center.AddObserver("b", [&](std::string_view, const std::shared_ptr<void>&) { calls.push_back("other"); });
  EXPECT_EQ(center.AddObserver("a", nullptr), 0u);

  center.Post("a", std::make_shared<int>(7));
  EXPECT_EQ(calls, (std::vector<std::string>{"first 7", "second a"}));
  EXPECT_TRUE(center.RemoveObserver(first));
  EXPECT_FALSE(center.RemoveObserver(first));
  calls.clear();
  center.Post("a");
  EXPECT_EQ(calls, (std::vector<std::string>{"second a"}));
}

TEST(NotificationCenterTest, ObserverMayRemoveItselfWhileCalled) {
  NotificationCenter center;
  int calls = 0;
  uint64_t token = 0;
  token = center.AddObserver("n", [&](std::string_view, const std::shared_ptr<void>&) {
    ++calls;
    center.RemoveObserver(token);
  });
  center.Post("n");
  center.Post("n");
  EXPECT_EQ(calls, 1);
}

// The first observer of a post blocks until the test releases it, so the test controls where another thread's
// delivery stands while this thread removes observers.
class BlockedDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocking_ = center_.AddObserver("n", [this](std::string_view, const std::shared_ptr<void>&) {
      entered_.set_value();
      release_.get_future().wait();
      blockingDone_ = true;
    });
    second_ = center_.AddObserver("n", [this](std::string_view, const std::shared_ptr<void>&) { ++secondCalls_; });
    poster_ = std::thread([this] { center_.Post("n"); });
    entered_.get_future().wait();
  }
  void TearDown() override {
    if (poster_.joinable()) {
      release_.set_value();
      poster_.join();
    }
  }

  NotificationCenter center_;
  uint64_t blocking_ = 0;
  uint64_t second_ = 0;
  std::promise<void> entered_;
  std::promise<void> release_;
  std::atomic<bool> blockingDone_{false};
  std::atomic<int> secondCalls_{0};
  std::thread poster_;
};

TEST_F(BlockedDeliveryTest, ObserverRemovedDuringAPostIsNotCalledAfterRemovalReturns) {
  EXPECT_TRUE(center_.RemoveObserver(second_));
  release_.set_value();
  poster_.join();
  EXPECT_EQ(secondCalls_, 0);
}

TEST_F(BlockedDeliveryTest, RemovalWaitsForTheRunningDeliveryOfThatObserver) {
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    center_.RemoveObserver(blocking_);
    // What the observer may touch is released by its owner right after removal returns.
    removed = true;
  });
  // Give a removal that does not wait the time to return; one that waits passes whatever the timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(removed);
  release_.set_value();
  remover.join();
  poster_.join();
  EXPECT_TRUE(blockingDone_);
  EXPECT_TRUE(removed);
}

}  // namespace
}  // namespace tarvex::platform
