#include "platform/mainthread/main_run_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarvex::platform {
namespace {

// Runs the loop on a thread of its own, as the extension's main does on its first thread.
class RunningLoop {
 public:
  RunningLoop() : thread_([this] { loop.Run(); }) {}
  ~RunningLoop() {
    loop.Quit();
    thread_.join();
  }
  MainRunLoop loop;

 private:
  std::thread thread_;
};

TEST(MainRunLoopTest, RunsPostedStepsInOrderOnTheLoopThread) {
  MainRunLoop loop;
  std::vector<int> order;
  std::vector<bool> onMain;
  // Queued before Run: they wait for it.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(loop.Post([&, i] {
      order.push_back(i);
      onMain.push_back(loop.IsMainThread());
    }));
  }
  loop.Quit();
  EXPECT_FALSE(loop.IsMainThread());
  loop.Run();  // drains what was queued before Quit, then ends
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(onMain, (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(loop.Ended());
  EXPECT_FALSE(loop.IsMainThread());
}

TEST(MainRunLoopTest, RunAndWaitReturnsAfterTheStepRanOnTheMainThread) {
  RunningLoop running;
  std::thread::id ranOn;
  running.loop.RunAndWait([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_NE(ranOn, std::thread::id{});
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(MainRunLoopTest, RunAndWaitOnTheMainThreadRunsInlineInsteadOfDeadlocking) {
  RunningLoop running;
  std::vector<std::string> steps;
  running.loop.RunAndWait([&] {
    steps.push_back("outer");
    // Waiting for a queued step here would never end: the loop is busy with this one.
    running.loop.RunAndWait([&] { steps.push_back("inner"); });
    steps.push_back("after inner");
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner", "after inner"}));
}

TEST(MainRunLoopTest, PostFromTheMainThreadDoesNotWaitForItsStep) {
  RunningLoop running;
  std::vector<std::string> steps;
  running.loop.RunAndWait([&] {
    running.loop.Post([&] { steps.push_back("posted"); });
    steps.push_back("poster done");
  });
  running.loop.RunAndWait([] {});
  EXPECT_EQ(steps, (std::vector<std::string>{"poster done", "posted"}));
}

TEST(MainRunLoopTest, PostReturnsWhileTheMainThreadIsBusy) {
  RunningLoop running;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> busy;
  running.loop.Post([&] {
    busy.set_value();
    released.wait();
  });
  busy.get_future().wait();
  std::atomic<bool> ran{false};
  EXPECT_TRUE(running.loop.Post([&] { ran = true; }));  // the loop is blocked, the post is not
  EXPECT_FALSE(ran.load());
  release.set_value();
  running.loop.RunAndWait([] {});
  EXPECT_TRUE(ran.load());
}

TEST(MainRunLoopTest, RunAndWaitPassesTheStepsExceptionToTheCaller) {
  RunningLoop running;
  EXPECT_THROW(running.loop.RunAndWait([] { throw std::invalid_argument("bad step"); }), std::invalid_argument);
  // The loop goes on.
  bool ran = false;
  running.loop.RunAndWait([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(MainRunLoopTest, AfterTheLoopEndedPostDropsAndRunAndWaitThrowsInsteadOfHanging) {
  MainRunLoop loop;
  loop.Quit();
  loop.Run();
  bool ran = false;
  EXPECT_FALSE(loop.Post([&] { ran = true; }));
  EXPECT_THROW(loop.RunAndWait([&] { ran = true; }), MainThreadEndedError);
  EXPECT_FALSE(ran);
  EXPECT_THROW(loop.Run(), std::logic_error);
}

TEST(MainRunLoopTest, ManyThreadsWaitingAtOnceAllReturn) {
  RunningLoop running;
  int counter = 0;  // touched only on the main thread
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) running.loop.RunAndWait([&] { ++counter; });
    });
  }
  for (auto& caller : callers) caller.join();
  int seen = 0;
  running.loop.RunAndWait([&] { seen = counter; });
  EXPECT_EQ(seen, 1600);
}

}  // namespace
}  // namespace tarvex::platform
