#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/awaitable.hpp>

#include "foundation/common/byte_stream.h"
#include "foundation/common/cancellation_token.h"
#include "foundation/common/completion_source.h"
#include "foundation/common/timer_service.h"
#include "foundation/logging/log_source.h"
#include "netclient/common/write_throttle.h"

namespace tarvex::netclient {

// A bounded in-memory byte pipe between a producer and a consumer, as a ByteStream. Writes block (or await)
// while the ring is full, reads while it is empty; CompleteWriting declares the end of writing, after which a
// read of an empty ring returns 0 (end of stream) instead of waiting.
//
// One state machine serves the blocking and the awaitable forms: every state change happens under one lock
// and wakes both kinds of waiter (a condition variable for threads, a completion source that is replaced on
// each change for coroutines). A waiter takes its wake-up handle under the same lock in which it found
// nothing to do, so no change between its look and its wait can be missed.
//
// Reads return as soon as at least one byte is buffered, with as many as are buffered up to the buffer's
// size, across the wrap point in one call; bytes still buffered are returned before the end of stream, also
// after CompleteWriting. A write stores every byte, waiting for room as it goes, unless writing is completed
// while it waits for room (then the rest is dropped). A read waits at most ReadTimeout in all (infinite by
// default) and then fails with foundation::TimeoutException.
//
// Cancellation: a cancelled token ends any awaited operation (read, write, flush, throttle wait) with
// foundation::OperationCanceledException, leaving the ring as it was; bytes a write stored before stay.
//
// The blocking forms (Read, Write, Flush, WaitDrained) block the calling thread: call them only from a thread
// of the caller's own, never on a task-pool thread. Any number of readers and writers is safe; one of each
// is expected.
class BlockingByteRing : public foundation::ByteStream {
 public:
  static constexpr int32_t kDefaultCapacity = 4096;
  // The accounting of ConfigureWriter's throttle.
  static constexpr int32_t kThrottleChunkSize = 240;
  static constexpr int32_t kThrottleIntervalMs = 300;

  // A capacity below 1 is refused with std::invalid_argument.
  explicit BlockingByteRing(int32_t capacity = kDefaultCapacity, WriteThrottle::Clock clock = {},
                            foundation::TimerService& timers = foundation::TimerService::Default());
  BlockingByteRing(const BlockingByteRing&) = delete;
  BlockingByteRing& operator=(const BlockingByteRing&) = delete;

  int32_t Capacity() const { return capacity_; }
  // Bytes buffered now.
  int64_t Length() const;
  // Bytes handed out by all reads so far.
  int64_t Position() const;
  bool IsCompleted() const;
  std::chrono::milliseconds ReadTimeout() const;
  // foundation::kInfiniteTimeout or a time-out of 0 or more; anything else is refused (std::invalid_argument).
  void SetReadTimeout(std::chrono::milliseconds timeout);

  // Blocking forms.
  size_t Read(std::span<uint8_t> buffer);
  void Write(std::span<const asio::const_buffer> buffers) override;
  // Waits until the ring is drained or writing is completed.
  void Flush() override;
  // The same wait, bounded; returns without a word when the time runs out.
  void WaitDrained(std::chrono::milliseconds timeout);

  // Awaitable forms.
  asio::awaitable<size_t> ReadAsync(std::span<uint8_t> buffer, foundation::CancellationToken token = {}) override;
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override;
  asio::awaitable<void> WriteAsync(std::span<const uint8_t> bytes, foundation::CancellationToken token);
  // A gathered write: the parts in order as one write, with one throttle wait for their total and one
  // wake-up per batch stored rather than per part. The parts are read in place (valid until the task
  // completes); otherwise it behaves as the single write.
  asio::awaitable<void> WriteAsync(std::span<const std::span<const uint8_t>> parts,
                                   foundation::CancellationToken token);
  asio::awaitable<void> FlushAsync() override;
  asio::awaitable<void> FlushAsync(foundation::CancellationToken token);
  // The throttle's delay for `count` bytes, slept unless writing is completed first: true when the delay
  // passed (or none was needed), false when completion came first.
  asio::awaitable<bool> ThrottleAsync(int32_t count, foundation::CancellationToken token = {});

  // The write rate in bytes per second (WriteThrottle::kNoLimit: none), counted in 240-byte units over
  // 300 ms windows.
  void ConfigureWriter(int32_t rate);
  WriteThrottle& Throttle() { return throttle_; }

  // Declares the end of writing: waiting readers, writers and drain waiters wake up. Buffered bytes stay
  // readable. ResetCompletion undoes it.
  void CompleteWriting();
  void ResetCompletion();

 private:
  // Under the lock: copies up to buffer.size() buffered bytes out; the count taken.
  size_t ReadCoreLocked(std::span<uint8_t> buffer);
  // Under the lock, what a read answers now: the bytes taken (then the lock is released and the waiters are
  // woken), 0 once writing completed and the ring is empty, or nullopt while the read has to wait.
  std::optional<size_t> TryTakeLocked(std::unique_lock<std::mutex>& lock, std::span<uint8_t> buffer);
  // Under the lock: stores as many of the bytes as fit; the count stored.
  size_t WriteCoreLocked(std::span<const uint8_t> bytes);
  // Under the lock: stores as much of the parts as fits, from part `index` at `offset`, and moves that
  // position on; the count stored.
  size_t WritePartsLocked(std::span<const std::span<const uint8_t>> parts, size_t& index, size_t& offset);
  // Under the lock: wakes the blocking waiters and hands back the coroutine waiters' source, which the caller
  // completes once the lock is released (a completion may resume a waiter inline).
  foundation::CompletionSource<void> ChangedLocked();
  void Wake(foundation::CompletionSource<void> changed);
  void BlockingWrite(std::span<const uint8_t> bytes);
  bool BlockingThrottle(int32_t count);
  // Awaits the next change, at most until the deadline (none: no limit); false when the deadline passed.
  asio::awaitable<bool> AwaitChange(foundation::SharedTask<void> changed,
                                    std::optional<std::chrono::steady_clock::time_point> deadline,
                                    const foundation::CancellationToken& token);

  const int32_t capacity_;
  foundation::TimerService& timers_;
  WriteThrottle throttle_;
  foundation::LogSource log_;

  mutable std::mutex mutex_;
  std::condition_variable changedBlocking_;  // notified on every change, with mutex_
  // Guarded by mutex_.
  std::vector<uint8_t> storage_;
  int32_t count_ = 0;
  int32_t readPosition_ = 0;
  int32_t writePosition_ = 0;
  int64_t totalRead_ = 0;
  bool completed_ = false;
  std::chrono::milliseconds readTimeout_;
  foundation::CompletionSource<void> changed_;  // completed and replaced on every change
};

}  // namespace tarvex::netclient
