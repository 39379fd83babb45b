#include "platform/notifications/notification_center.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarvex::platform
