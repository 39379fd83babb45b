#include "foundation/common/task_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/post.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tarvex::foundation {
namespace {

using namespace std::chrono_literals;

TEST(TaskPoolTest, OnePoolSizedToTheCores) {
  EXPECT_EQ(&TaskPool::Instance(), &TaskPool::Instance());
  EXPECT_EQ(TaskPool::ThreadCount(), std::max<std::size_t>(1, std::thread::hardware_concurrency()));
  std::promise<bool> ran;
  asio::post(TaskPool::Executor(), [&] { ran.set_value(TaskPool::Executor().running_in_this_thread()); });
  auto result = ran.get_future();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

// Runs tasks on the pool and answers how many threads ran them.
std::size_t ThreadsThatRan(int tasks) {
  std::mutex mutex;
  std::set<std::thread::id> ids;
  std::vector<std::future<void>> done;
  for (int i = 0; i < tasks; ++i) {
    auto task = std::make_shared<std::packaged_task<void()>>([&] {
      std::this_thread::sleep_for(1ms);
      std::lock_guard lock(mutex);
      ids.insert(std::this_thread::get_id());
    });
    done.push_back(task->get_future());
    asio::post(TaskPool::Executor(), [task] { (*task)(); });
  }
  for (auto& one : done) one.wait();
  return ids.size();
}

TEST(TaskPoolTest, ALimitBeforeTheFirstUseSizesThePoolAndOneAfterItIsRefused) {
  // A process of its own: the pool of this one may already run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::size_t expected = std::min<std::size_t>(2, std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EXIT(
      {
        const bool limited = TaskPool::LimitThreads(2);
        const bool sized = TaskPool::ThreadCount() == expected;
        const bool ranOnAtMostTwo = ThreadsThatRan(64) <= expected;
        const bool laterRefused = !TaskPool::LimitThreads(8) && TaskPool::ThreadCount() == expected;
        std::exit(limited && sized && ranOnAtMostTwo && laterRefused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarvex::foundation
