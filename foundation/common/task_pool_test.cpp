#include "foundation/common/task_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/post.hpp>
#include <chrono>
#include <future>
#include <thread>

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

}  // namespace
}  // namespace tarvex::foundation
