/*
 * Checks that the queue delivers items in order, ends only after it is drained, and neither loses
 * nor repeats items under cancellation or concurrency. Most tests drive consumers on an io_context
 * by hand, so that it is known which of them are already waiting when an item arrives. The last
 * one sets producer threads against consumers on a pool.
 */
#include "foundation/common/async_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/common/spawn_shared.h"

namespace tarvex::foundation {
namespace {

// Collects every item until the queue reports its end.
asio::awaitable<std::vector<int>> Drain(AsyncQueue<int>& queue) {
  std::vector<int> items;
  while (auto item = co_await queue.DequeueAsync()) items.push_back(*item);
  co_return items;
}

TEST(AsyncQueueTest, CompleteKeepsQueuedItemsForTheConsumersThenEnds) {
  AsyncQueue<int> queue;
  EXPECT_TRUE(queue.Enqueue(1));
  EXPECT_TRUE(queue.Enqueue(2));
  EXPECT_TRUE(queue.Enqueue(3));
  queue.Complete();
  EXPECT_FALSE(queue.Enqueue(4));
  EXPECT_TRUE(queue.IsCompleted());
  // The refused 4 is not counted, and completing removed nothing.
  EXPECT_EQ(queue.Count(), 3u);

  asio::io_context io;
  auto drained = SpawnShared(io.get_executor(), Drain(queue));
  io.run();

  EXPECT_EQ(drained.Result(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(queue.TryDequeue(), std::nullopt);
}

TEST(AsyncQueueTest, WaitingConsumersEachGetOneItemThenSeeTheEnd) {
  AsyncQueue<std::string> queue;
  asio::io_context io;
  auto first = SpawnShared(io.get_executor(), queue.DequeueAsync());
  auto second = SpawnShared(io.get_executor(), queue.DequeueAsync());
  auto third = SpawnShared(io.get_executor(), queue.DequeueAsync());
  // Lets all three consumers find the queue empty and line up as waiters, in spawn order, before
  // the first item comes.
  io.poll();

  queue.Enqueue("a");
  queue.Enqueue("b");
  io.poll();
  EXPECT_EQ(first.Result(), "a");
  EXPECT_EQ(second.Result(), "b");
  EXPECT_FALSE(third.IsCompleted());

  // Wakes the third consumer, which finds no item and a completed queue and so returns the empty
  // optional.
  queue.Complete();
  io.run();
  EXPECT_EQ(third.Result(), std::nullopt);
}

TEST(AsyncQueueTest, MoveOnlyItemsPassThrough) {
  AsyncQueue<std::unique_ptr<int>> queue;
  queue.Enqueue(std::make_unique<int>(5));
  auto item = queue.TryDequeue();
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(**item, 5);
}

TEST(AsyncQueueTest, CancelledConsumerTakesNoItem) {
  AsyncQueue<int> queue;
  asio::io_context io;
  asio::cancellation_signal cancel;
  bool cancelledEnded = false;
  asio::co_spawn(
      io, queue.DequeueAsync(),
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error, std::optional<int>) {
        cancelledEnded = error != nullptr;
      }));
  auto other = SpawnShared(io.get_executor(), queue.DequeueAsync());
  io.poll();

  // Cancelled before an item exists, so this consumer must leave the waiter list. Otherwise the
  // wake-up for 8 would be spent on it and the other consumer would stay asleep.
  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  queue.Enqueue(8);
  io.run();

  EXPECT_TRUE(cancelledEnded);
  EXPECT_EQ(other.Result(), 8);
}

TEST(AsyncQueueTest, ConcurrentProducersAndConsumersLoseAndDuplicateNothing) {
  AsyncQueue<int> queue;
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 500;
  asio::thread_pool pool(3);
  std::vector<SharedTask<std::vector<int>>> consumers;
  for (int i = 0; i < 3; ++i) consumers.push_back(SpawnShared(pool.get_executor(), Drain(queue)));
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      // Gives each producer its own range, for example 500 to 999 for p = 1, so together they
      // cover 0 to 1999 once each.
      for (int i = 0; i < kPerProducer; ++i) queue.Enqueue(p * kPerProducer + i);
    });
  }
  for (auto& producer : producers) producer.join();
  // Must follow the joins: an Enqueue after Complete is refused, and its number would be missing
  // below.
  queue.Complete();

  std::vector<int> all;
  for (auto& consumer : consumers) {
    const auto& got = consumer.Result();
    all.insert(all.end(), got.begin(), got.end());
  }
  pool.join();
  // The consumers share the items in no fixed way. Once sorted, a lost or repeated number would
  // shift the values away from their indices.
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kProducers * kPerProducer));
  for (int i = 0; i < kProducers * kPerProducer; ++i) ASSERT_EQ(all[i], i);
}

}  // namespace
}  // namespace tarvex::foundation
