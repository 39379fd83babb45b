#include "netclient/common/blocking_byte_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "foundation/common/cancellation_source.h"
#include "foundation/common/operation_canceled_exception.h"
#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "foundation/common/timeout_exception.h"

namespace tarvex::netclient {
namespace {

using namespace std::chrono_literals;
constexpr auto kLimit = 10s;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 0) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31 + i / 7);
  return bytes;
}

// Runs an awaited ring operation on the task pool and waits for its outcome.
template <class Function>
auto RunAwaited(Function function) {
  auto task = foundation::SpawnShared(foundation::TaskPool::Executor(), std::move(function));
  EXPECT_TRUE(task.Wait(kLimit));
  return task;
}

size_t ReadAwaited(BlockingByteRing& ring, std::span<uint8_t> buffer) {
  return RunAwaited([&]() -> asio::awaitable<size_t> { co_return co_await ring.ReadAsync(buffer); }).Result();
}

// The two read forms, so each behaviour is checked on both.
struct ReadForm {
  const char* name;
  size_t (*read)(BlockingByteRing&, std::span<uint8_t>);
};
const ReadForm kReadForms[] = {
    {"blocking", [](BlockingByteRing& ring, std::span<uint8_t> buffer) { return ring.Read(buffer); }},
    {"awaited", [](BlockingByteRing& ring, std::span<uint8_t> buffer) { return ReadAwaited(ring, buffer); }},
};

TEST(BlockingByteRingTest, AWriteAcrossTheWrapPointReadsBackWholeAndInOrder) {
  for (const auto& form : kReadForms) {
    BlockingByteRing ring(4096);
    // Move the positions to 4050 with an empty ring.
    std::vector<uint8_t> filler(4050);
    ring.WriteBytes(filler);
    std::vector<uint8_t> sink(4096);
    ASSERT_EQ(form.read(ring, sink), 4050u) << form.name;
    const auto bytes = Pattern(100);
    ring.WriteBytes(bytes);
    std::vector<uint8_t> out(200);
    ASSERT_EQ(form.read(ring, out), 100u) << form.name;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin())) << form.name;
    EXPECT_EQ(ring.Length(), 0);
    EXPECT_EQ(ring.Position(), 4150);
  }
}

TEST(BlockingByteRingTest, CompletionReturnsBufferedBytesFirstThenEndOfStreamAndAnEmptyReadIsZero) {
  for (const auto& form : kReadForms) {
    BlockingByteRing ring(64);
    std::vector<uint8_t> none;
    ring.CompleteWriting();
    EXPECT_EQ(form.read(ring, none), 0u) << form.name;
    ring.ResetCompletion();
    const auto bytes = Pattern(40);
    ring.WriteBytes(bytes);
    ring.CompleteWriting();
    // A write after completion that finds room is still stored.
    ring.WriteBytes(Pattern(10, 40));
    std::vector<uint8_t> out(30);
    EXPECT_EQ(form.read(ring, out), 30u) << form.name;
    EXPECT_EQ(form.read(ring, out), 20u) << form.name;
    EXPECT_EQ(form.read(ring, out), 0u) << form.name;
    EXPECT_EQ(form.read(ring, out), 0u) << form.name;
  }
}

// A waiting reader whose wake-up comes from both a write and the completion right after it must still get
// the bytes: the completion winning the race is checked against the ring again.
TEST(BlockingByteRingTest, AReaderWokenByCompletionStillGetsTheBytesWrittenJustBefore) {
  for (const auto& form : kReadForms) {
    for (int round = 0; round < 200; ++round) {
      BlockingByteRing ring(64);
      std::atomic<size_t> got{99};
      std::thread reader([&] {
        std::vector<uint8_t> out(64);
        got = form.read(ring, out);
      });
      if (round % 2) std::this_thread::yield();
      ring.WriteBytes(Pattern(5));
      ring.CompleteWriting();
      reader.join();
      ASSERT_EQ(got.load(), 5u) << form.name << " round " << round;
    }
  }
}

TEST(BlockingByteRingTest, AFullRingHoldsTheWriterUntilOneByteIsRead) {
  BlockingByteRing ring(4096);
  ring.WriteBytes(Pattern(4096));
  EXPECT_EQ(ring.Length(), 4096);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    ring.WriteBytes(Pattern(1, 7));
    done = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(done.load());
  std::vector<uint8_t> one(1);
  ASSERT_EQ(ring.Read(one), 1u);
  writer.join();
  EXPECT_EQ(ring.Length(), 4096);
}

TEST(BlockingByteRingTest, AnAwaitedWriteLargerThanTheRingWaitsForRoomAndEndsWhenWritingCompletes) {
  BlockingByteRing ring(100);
  const auto bytes = Pattern(250);
  auto write = foundation::SpawnShared(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<void> {
    co_await ring.WriteAsync(bytes, {});
  });
  std::vector<uint8_t> got;
  std::vector<uint8_t> buffer(30);
  while (got.size() < 150) {
    const size_t n = ring.Read(std::span<uint8_t>(buffer).first(std::min<size_t>(30, 150 - got.size())));
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // 150 taken: the last 100 fit, and the write ends having stored every byte.
  ASSERT_TRUE(write.Wait(kLimit));
  write.Result();
  EXPECT_EQ(ring.Length(), 100);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin()));
  // With the ring full, a further write waits for room until writing is completed, and drops the rest.
  auto blocked = foundation::SpawnShared(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<void> {
    co_await ring.WriteAsync(bytes, {});
  });
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(blocked.IsCompleted());
  ring.CompleteWriting();
  ASSERT_TRUE(blocked.Wait(kLimit));
  blocked.Result();
  EXPECT_EQ(ring.Length(), 100);
}

TEST(BlockingByteRingTest, AnIdleReadFailsWithTheTimeOutInBothForms) {
  for (const auto& form : kReadForms) {
    BlockingByteRing ring(64);
    ring.SetReadTimeout(30ms);
    std::vector<uint8_t> out(8);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(form.read(ring, out), foundation::TimeoutException) << form.name;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 25ms) << form.name;
    // The ring is unchanged and a retry reads what came meanwhile.
    ring.WriteBytes(Pattern(3));
    EXPECT_EQ(form.read(ring, out), 3u) << form.name;
  }
}

TEST(BlockingByteRingTest, DrainWaitsEndOnEmptyOnCompletionOrAfterTheirLimit) {
  BlockingByteRing ring(64);
  ring.WaitDrained(10000ms);  // empty: at once
  ring.WriteBytes(Pattern(10));
  auto started = std::chrono::steady_clock::now();
  ring.WaitDrained(30ms);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 25ms);
  // A reader that takes everything ends the awaited flush.
  auto flush = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                       [&]() -> asio::awaitable<void> { co_await ring.FlushAsync(); });
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(flush.IsCompleted());
  std::vector<uint8_t> out(64);
  ring.Read(out);
  ASSERT_TRUE(flush.Wait(kLimit));
  // Completion ends a drain wait that no reader would end.
  ring.WriteBytes(Pattern(10));
  std::thread completer([&] {
    std::this_thread::sleep_for(10ms);
    ring.CompleteWriting();
  });
  started = std::chrono::steady_clock::now();
  ring.WaitDrained(10000ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  completer.join();
}

TEST(BlockingByteRingTest, CancellationEndsAwaitedWaitsWithTheCancelledError) {
  BlockingByteRing ring(8);
  foundation::CancellationSource cancel;
  std::vector<uint8_t> out(8);
  auto read = foundation::SpawnShared(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<size_t> {
    co_return co_await ring.ReadAsync(out, cancel.Token());
  });
  ring.WriteBytes(Pattern(8));
  ASSERT_TRUE(read.Wait(kLimit));
  EXPECT_EQ(read.Result(), 8u);

  ring.WriteBytes(Pattern(8));
  const auto more = Pattern(4);
  auto write = foundation::SpawnShared(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<void> {
    co_await ring.WriteAsync(more, cancel.Token());
  });
  auto emptyRing = std::make_unique<BlockingByteRing>(8);
  auto idleRead = foundation::SpawnShared(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<size_t> {
    co_return co_await emptyRing->ReadAsync(out, cancel.Token());
  });
  std::this_thread::sleep_for(10ms);
  cancel.Cancel();
  ASSERT_TRUE(write.Wait(kLimit));
  ASSERT_TRUE(idleRead.Wait(kLimit));
  EXPECT_TRUE(write.IsCanceled());
  EXPECT_TRUE(idleRead.IsCanceled());
  EXPECT_EQ(ring.Length(), 8);
}

TEST(BlockingByteRingTest, AThrottledWriteSleepsItsDelayUnlessWritingCompletes) {
  std::chrono::steady_clock::time_point now{};
  BlockingByteRing ring(1 << 16, [&] { return now; });
  ring.ConfigureWriter(24000);
  const auto bytes = Pattern(7200);
  // The first window passes at once.
  auto throttled = RunAwaited([&]() -> asio::awaitable<bool> { co_return co_await ring.ThrottleAsync(7200); });
  EXPECT_TRUE(throttled.Result());
  // 2400 bytes on empty tokens: 100 ms, cut short by completion.
  auto waiting = foundation::SpawnShared(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<void> {
    co_await ring.WriteAsync(std::span<const uint8_t>(bytes).first(2400), {});
  });
  ring.CompleteWriting();
  ASSERT_TRUE(waiting.Wait(kLimit));
  EXPECT_EQ(ring.Length(), 0) << "a write whose throttle wait was ended by completion stores nothing";
  // Without completion the delay is slept.
  ring.ResetCompletion();
  const auto started = std::chrono::steady_clock::now();
  ring.WriteBytes(std::span<const uint8_t>(bytes).first(2400));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 90ms);
  EXPECT_EQ(ring.Length(), 2400);
}

// A producer and a consumer at full speed with seeded pauses on both sides: every byte arrives once, in
// order. Messages are length-prefixed so a torn or reordered one shows.
void RunTraffic(bool awaitedWriter, bool awaitedReader, uint32_t seed) {
  constexpr int kMessages = 3000;
  BlockingByteRing ring(4096);
  std::mt19937 producerRandom(seed);
  std::mt19937 consumerRandom(seed + 1);
  std::vector<uint8_t> sent;
  for (int i = 0; i < kMessages; ++i) {
    const uint16_t size = static_cast<uint16_t>(1 + producerRandom() % 600);
    sent.push_back(static_cast<uint8_t>(size));
    sent.push_back(static_cast<uint8_t>(size >> 8));
    for (uint16_t j = 0; j < size; ++j) sent.push_back(static_cast<uint8_t>(i + j));
  }
  std::thread producer([&] {
    size_t at = 0;
    std::mt19937 pauses(seed + 2);
    while (at < sent.size()) {
      const size_t chunk = std::min<size_t>(sent.size() - at, 1 + pauses() % 900);
      const auto bytes = std::span<const uint8_t>(sent).subspan(at, chunk);
      if (awaitedWriter) {
        RunAwaited([&]() -> asio::awaitable<void> { co_await ring.WriteAsync(bytes, {}); }).Result();
      } else {
        ring.WriteBytes(bytes);
      }
      at += chunk;
      if (pauses() % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(pauses() % 300));
    }
    ring.CompleteWriting();
  });
  std::vector<uint8_t> received;
  std::vector<uint8_t> buffer(1024);
  for (;;) {
    const size_t want = 1 + consumerRandom() % buffer.size();
    const auto span = std::span<uint8_t>(buffer).first(want);
    const size_t n = awaitedReader ? ReadAwaited(ring, span) : ring.Read(span);
    if (n == 0) break;
    received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    if (consumerRandom() % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(consumerRandom() % 300));
  }
  producer.join();
  ASSERT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

TEST(BlockingByteRingTest, ThousandsOfMessagesAtFullSpeedArriveWholeAndInOrderInEveryFormPairing) {
  struct Case {
    bool awaitedWriter;
    bool awaitedReader;
  };
  const Case cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  uint32_t seed = 11;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "awaited writer " << c.awaitedWriter << ", awaited reader "
                                    << c.awaitedReader);
    RunTraffic(c.awaitedWriter, c.awaitedReader, seed++);
  }
}

// Cuts `whole` into consecutive parts of the given sizes (which add up to its size).
std::vector<std::span<const uint8_t>> Cut(const std::vector<uint8_t>& whole, std::vector<size_t> sizes) {
  std::vector<std::span<const uint8_t>> parts;
  size_t at = 0;
  for (const size_t size : sizes) {
    parts.push_back(std::span<const uint8_t>(whole).subspan(at, size));
    at += size;
  }
  EXPECT_EQ(at, whole.size());
  return parts;
}

void WriteGathered(BlockingByteRing& ring, std::span<const std::span<const uint8_t>> parts,
                   foundation::CancellationToken token = {}) {
  RunAwaited([&]() -> asio::awaitable<void> { co_await ring.WriteAsync(parts, token); }).Result();
}

// The parts land in order whatever part the wrap point falls in: inside one, on the boundary between two,
// behind empty parts.
TEST(BlockingByteRingTest, AGatheredWriteAcrossTheWrapPointReadsBackWholeAndInOrder) {
  const std::vector<std::vector<size_t>> cuts = {
      {5, 0, 20, 1}, {14, 12}, {0, 14, 0, 0, 12, 0}, {26}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 12}};
  for (const auto& form : kReadForms) {
    for (const auto& cut : cuts) {
      SCOPED_TRACE(testing::Message() << form.name << ", " << cut.size() << " parts, first " << cut.front());
      BlockingByteRing ring(64);
      // An empty ring whose positions stand 14 bytes before the wrap point.
      ring.WriteBytes(Pattern(50));
      std::vector<uint8_t> out(64);
      ASSERT_EQ(form.read(ring, out), 50u);
      const auto whole = Pattern(26, 9);
      WriteGathered(ring, Cut(whole, cut));
      EXPECT_EQ(ring.Length(), 26);
      ASSERT_EQ(form.read(ring, out), 26u);
      EXPECT_TRUE(std::equal(whole.begin(), whole.end(), out.begin()));
      EXPECT_EQ(ring.Position(), 76);
    }
  }
}

// A reader already waiting on the empty ring is woken by the gathered write, and a write larger than the
// ring goes on storing as the reader makes room until every part has landed.
TEST(BlockingByteRingTest, AGatheredWriteWakesAWaitingReaderAndWaitsForRoomAsItDrains) {
  for (const auto& form : kReadForms) {
    SCOPED_TRACE(form.name);
    BlockingByteRing ring(100);
    const auto whole = Pattern(330, 3);
    std::vector<uint8_t> got;
    std::thread reader([&] {
      std::vector<uint8_t> buffer(40);
      while (got.size() < whole.size()) {
        const size_t n = form.read(ring, buffer);
        if (n == 0) break;
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
      }
    });
    std::this_thread::sleep_for(20ms);
    const auto parts = Cut(whole, {60, 0, 90, 150, 30});
    WriteGathered(ring, parts);
    reader.join();
    EXPECT_EQ(got, whole);
    EXPECT_EQ(ring.Length(), 0);
  }
}

// A gathered write waiting for room ends when writing is completed (the rest is dropped) or when its token
// is cancelled (the cancelled error); either way the bytes stored before stay, in order.
TEST(BlockingByteRingTest, AGatheredWriteWaitingForRoomEndsOnCompletionOrCancellationKeepingWhatItStored) {
  struct Case {
    const char* name;
    bool cancel;
  };
  for (const Case c : {Case{"completion", false}, Case{"cancellation", true}}) {
    SCOPED_TRACE(c.name);
    BlockingByteRing ring(100);
    const auto whole = Pattern(250, 5);
    const auto parts = Cut(whole, {70, 70, 70, 40});
    foundation::CancellationSource cancel;
    auto write = foundation::SpawnShared(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<void> {
      co_await ring.WriteAsync(parts, cancel.Token());
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(write.IsCompleted());
    EXPECT_EQ(ring.Length(), 100);
    if (c.cancel) {
      cancel.Cancel();
    } else {
      ring.CompleteWriting();
    }
    ASSERT_TRUE(write.Wait(kLimit));
    if (c.cancel) {
      EXPECT_TRUE(write.IsCanceled());
    } else {
      write.Result();
    }
    ring.CompleteWriting();
    std::vector<uint8_t> out(200);
    ASSERT_EQ(ring.Read(out), 100u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 100, whole.begin()));
    EXPECT_EQ(ring.Read(out), 0u);
  }
}

TEST(BlockingByteRingTest, AsAByteStreamItRefusesNothingAndReportsItsShape) {
  BlockingByteRing ring(16);
  EXPECT_EQ(ring.Capacity(), 16);
  EXPECT_THROW(BlockingByteRing(0), std::invalid_argument);
  EXPECT_THROW(ring.SetReadTimeout(-5ms), std::invalid_argument);
  foundation::ByteStream& stream = ring;
  const auto bytes = Pattern(12);
  RunAwaited([&]() -> asio::awaitable<void> { co_await stream.WriteBytesAsync(bytes); }).Result();
  std::vector<uint8_t> out(16);
  EXPECT_EQ(ReadAwaited(ring, out), 12u);
}

}  // namespace
}  // namespace tarvex::netclient
