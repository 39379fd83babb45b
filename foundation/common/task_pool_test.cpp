#include "foundation/common/task_pool.h"

#include <gtest/gtest.h>
#include <sched.h>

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

// The CPUs the calling thread may run on.
std::size_t UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

TEST(TaskPoolTest, OnePoolSizedToTheCores) {
  EXPECT_EQ(&TaskPool::Instance(), &TaskPool::Instance());
  const std::size_t size = TaskPool::ThreadCount();
  EXPECT_GE(size, 1u);
  EXPECT_LE(size, std::max<std::size_t>(1, std::thread::hardware_concurrency()));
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
  const std::size_t expected = std::min<std::size_t>(2, std::max<std::size_t>(1, UsableCpus()));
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

TEST(TaskPoolTest, APoolMadeOnOneAllowedCpuRunsOneThreadAndKeepsItsSize) {
  // A process of its own, pinned to one CPU before the pool is first used (as taskset would): a thread per
  // core of the machine would only add wakes. Later changes of the caller's CPUs do not change the size.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  EXPECT_EXIT(
      {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        const bool pinned = sched_setaffinity(0, sizeof(one), &one) == 0;
        const bool counted = TaskPool::ThreadCount() == 1;
        const bool ranOnOne = ThreadsThatRan(16) == 1;
        const bool restored = sched_setaffinity(0, sizeof(allowed), &allowed) == 0;
        const bool kept = TaskPool::ThreadCount() == 1;
        std::exit(pinned && counted && ranOnOne && restored && kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarvex::foundation
