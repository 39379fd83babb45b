#include "foundation/common/task_pool_strand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/any_io_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace tarvex::foundation {
namespace {

using namespace std::chrono_literals;

// Handlers posted from outside run one at a time, in order, on the pool; dispatch from inside runs inline.
TEST(TaskPoolStrandTest, RunsItsHandlersOneAtATimeInOrder) {
  const auto strand = MakeTaskPoolStrand();
  constexpr int kHandlers = 2000;
  std::atomic<int> inside{0};
  std::atomic<bool> wrong{false};
  std::vector<int> order;
  std::promise<void> done;
  for (int i = 0; i < kHandlers; ++i) {
    asio::post(strand, [&, i] {
      if (inside.fetch_add(1) != 0) wrong = true;
      bool ranInline = false;
      asio::dispatch(strand, [&] { ranInline = true; });
      if (!ranInline || !strand.running_in_this_thread() || !TaskPool::Executor().running_in_this_thread())
        wrong = true;
      order.push_back(i);
      inside.fetch_sub(1);
      if (i == kHandlers - 1) done.set_value();
    });
  }
  ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(wrong.load());
  ASSERT_EQ(order.size(), static_cast<size_t>(kHandlers));
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_FALSE(strand.running_in_this_thread());
}

// Held in a type-erased executor, as a coroutine holds it, and preferred with outstanding work, as a socket
// wait prefers it, the strand stays inside the executor object: no heap copy per wait.
TEST(TaskPoolStrandTest, FitsATypeErasedExecutorWithoutAHeapCopy) {
  const asio::any_io_executor executor = MakeTaskPoolStrand();
  const auto heldInside = [](const asio::any_io_executor& held) {
    const auto* target = static_cast<const char*>(static_cast<const void*>(held.target<TaskPoolStrand>()));
    const auto* begin = reinterpret_cast<const char*>(&held);
    return target != nullptr && target >= begin && target < begin + sizeof(held);
  };
  EXPECT_TRUE(heldInside(executor));
  const asio::any_io_executor tracked = asio::prefer(executor, asio::execution::outstanding_work.tracked);
  EXPECT_TRUE(heldInside(tracked));
}

}  // namespace
}  // namespace tarvex::foundation
