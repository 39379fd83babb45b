/*
 * Passes bytes from writers to readers through a fixed circular buffer, with blocking and
 * awaitable callers sharing the same state under one mutex. Calls that find no bytes or no room
 * wait for a change, and each store, take or completion wakes both kinds of waiter: threads
 * through a condition variable, coroutines through a one-shot completion source that is replaced
 * every time. Writes first sit out a throttle delay, then store piece by piece as room appears.
 * Completing the writing ends the waits, while bytes already buffered can still be read.
 */
#include "netclient/common/blocking_byte_ring.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "foundation/common/operation_canceled_exception.h"
#include "foundation/common/task_limits.h"
#include "foundation/common/timeout.h"
#include "foundation/common/timeout_exception.h"
#include "netclient/errors/net_client_log.h"

namespace tarvex::netclient {
namespace {

constexpr foundation::LogCategory kRing = 0x200;
constexpr foundation::LogCategory kRingLate = 0x800;

using Clock = std::chrono::steady_clock;

std::optional<Clock::time_point> DeadlineOf(std::chrono::milliseconds timeout) {
  // No value means wait without limit. Otherwise the end is a fixed moment, so repeated wake-ups
  // don't stretch the wait.
  if (foundation::IsInfiniteTimeout(timeout)) return std::nullopt;
  return Clock::now() + timeout;
}

}  // namespace

BlockingByteRing::BlockingByteRing(int32_t capacity, WriteThrottle::Clock clock, foundation::TimerService& timers)
    : capacity_(capacity),
      timers_(timers),
      throttle_(std::move(clock)),
      log_(foundation::LogSource::For(NetClientLog::Component(), this)),
      readTimeout_(foundation::kInfiniteTimeout) {
  // The capacity is the divisor when positions wrap, so zero can't be allowed, and a negative
  // value would turn into a huge size in the resize below.
  if (capacity < 1) throw std::invalid_argument("A byte ring needs a capacity of at least one byte.");
  storage_.resize(static_cast<size_t>(capacity));
  log_.Trace(kRing, "byte ring of {0} bytes", capacity);
}

int64_t BlockingByteRing::Length() const {
  std::lock_guard lock(mutex_);
  return count_;
}

int64_t BlockingByteRing::Position() const {
  std::lock_guard lock(mutex_);
  // A running total of bytes taken, not an index into the storage; it doesn't wrap with the ring.
  return totalRead_;
}

bool BlockingByteRing::IsCompleted() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

std::chrono::milliseconds BlockingByteRing::ReadTimeout() const {
  std::lock_guard lock(mutex_);
  return readTimeout_;
}

void BlockingByteRing::SetReadTimeout(std::chrono::milliseconds timeout) {
  foundation::CheckTimeout(timeout);
  std::lock_guard lock(mutex_);
  // A read already waiting keeps the deadline it worked out at its start; the new value applies to
  // later reads.
  readTimeout_ = timeout;
}

// Call with mutex_ held, after changing the state. Blocked threads are notified here, but
// coroutines wake only when the caller passes the returned source to Wake, which it does after
// unlocking so that nothing resumed by it meets a held mutex. The fresh source left behind serves
// the waits that begin from now on.
foundation::CompletionSource<void> BlockingByteRing::ChangedLocked() {
  changedBlocking_.notify_all();
  return std::exchange(changed_, foundation::CompletionSource<void>());
}

void BlockingByteRing::Wake(foundation::CompletionSource<void> changed) {
  changed.TrySetResult();
}

size_t BlockingByteRing::ReadCoreLocked(std::span<uint8_t> buffer) {
  const auto total = static_cast<int32_t>(std::min<size_t>(buffer.size(), static_cast<size_t>(count_)));
  // With capacity 8, read position 6, 5 bytes held and room for 4 in the buffer, total is 4 and
  // first is 2: two bytes come from the end, two from the start, the position becomes 2 and one
  // byte stays.
  const int32_t first = std::min(capacity_ - readPosition_, total);
  std::memcpy(buffer.data(), storage_.data() + readPosition_, static_cast<size_t>(first));
  if (total > first) std::memcpy(buffer.data() + first, storage_.data(), static_cast<size_t>(total - first));
  readPosition_ = (readPosition_ + total) % capacity_;
  count_ -= total;
  totalRead_ += total;
  return static_cast<size_t>(total);
}

std::optional<size_t> BlockingByteRing::TryTakeLocked(std::unique_lock<std::mutex>& lock,
                                                      std::span<uint8_t> buffer) {
  // Bytes go before completion, so a reader gets everything buffered before it sees the end. When
  // bytes are taken the lock comes back released; in the other two outcomes it is still held.
  if (count_ > 0) {
    const size_t taken = ReadCoreLocked(buffer);
    auto changed = ChangedLocked();
    lock.unlock();
    Wake(std::move(changed));
    return taken;
  }
  if (completed_) {
    log_.Trace(kRing, "read: writing completed, ring empty");
    return 0;
  }
  // Nothing yet: the caller has to wait and try again.
  return std::nullopt;
}

size_t BlockingByteRing::WriteCoreLocked(std::span<const uint8_t> bytes) {
  size_t stored = 0;
  // At most two copies: up to the end of the storage, then what wraps round.
  while (stored < bytes.size() && count_ < capacity_) {
    // With capacity 8, write position 6 and 3 bytes held, a write of 7 first has room for 2, then
    // wraps to position 0 and has room for 3. It returns 5 with the ring full, and the caller
    // keeps the other 2.
    const int32_t room = std::min(capacity_ - count_, capacity_ - writePosition_);
    const auto k = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(room), bytes.size() - stored));
    std::memcpy(storage_.data() + writePosition_, bytes.data() + stored, static_cast<size_t>(k));
    writePosition_ = (writePosition_ + k) % capacity_;
    count_ += k;
    stored += static_cast<size_t>(k);
  }
  return stored;
}

size_t BlockingByteRing::WritePartsLocked(std::span<const std::span<const uint8_t>> parts, size_t& index,
                                          size_t& offset) {
  size_t stored = 0;
  // index and offset carry the place between calls. Parts of 3 and 5 bytes with 4 free store 3 and
  // then 1, leaving index 1 and offset 1 for the next call.
  while (index < parts.size() && count_ < capacity_) {
    const size_t n = WriteCoreLocked(parts[index].subspan(offset));
    stored += n;
    offset += n;
    // This also steps over an empty part, which stores nothing but is finished at once.
    if (offset == parts[index].size()) {
      ++index;
      offset = 0;
    }
  }
  return stored;
}

// ---- Blocking forms ----

size_t BlockingByteRing::Read(std::span<uint8_t> buffer) {
  // Here 0 only reflects the empty buffer; for other buffers it means the end of the data.
  if (buffer.empty()) return 0;
  std::unique_lock lock(mutex_);
  const auto deadline = DeadlineOf(readTimeout_);
  for (;;) {
    if (const auto taken = TryTakeLocked(lock, buffer)) return *taken;
    if (!deadline) {
      changedBlocking_.wait(lock);
    } else if (changedBlocking_.wait_until(lock, *deadline) == std::cv_status::timeout && count_ == 0 &&
               !completed_) {
      log_.Trace(kRing, "read timed out");
      throw foundation::TimeoutException("No bytes arrived in the byte ring within its read time-out.");
    }
  }
}

void BlockingByteRing::Write(std::span<const asio::const_buffer> buffers) {
  for (const auto& buffer : buffers) {
    // Each buffer is throttled and stored on its own, so another writer's bytes can land between
    // two of them.
    BlockingWrite(std::span<const uint8_t>(static_cast<const uint8_t*>(buffer.data()), buffer.size()));
  }
}

bool BlockingByteRing::BlockingThrottle(int32_t count) {
  if (count < 1) return true;
  const int32_t delay = throttle_.ComputeThrottleDelay(count);
  if (delay == 0) return true;
  std::unique_lock lock(mutex_);
  // The predicate makes the wait last the full delay however often reads and writes notify; only
  // completion cuts it short, and the false result then tells the caller to drop the write.
  const bool stopped = changedBlocking_.wait_for(lock, std::chrono::milliseconds(delay), [&] { return completed_; });
  return !stopped;
}

void BlockingByteRing::BlockingWrite(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  // The throttle counts in 32 bits, so a write of 3,000,000,000 bytes is charged as 2,147,483,647.
  if (!BlockingThrottle(static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX)))) {
    log_.Trace(kRing, "write of {0} bytes dropped: writing completed during the throttle wait",
               static_cast<int64_t>(bytes.size()));
    return;
  }
  size_t written = 0;
  std::unique_lock lock(mutex_);
  while (written < bytes.size()) {
    const size_t stored = WriteCoreLocked(bytes.subspan(written));
    written += stored;
    if (stored > 0) {
      auto changed = ChangedLocked();
      // The lock is let go after each stored piece so that readers can make room. Writing 20 bytes
      // to an empty ring of 8 stores 8, then waits until some are read.
      lock.unlock();
      Wake(std::move(changed));
      lock.lock();
      continue;
    }
    // Checked only when nothing could be stored: with no reader obliged to make room any more, the
    // rest is given up without an exception.
    if (completed_) {
      log_.Trace(kRing, "write: writing completed with {0} bytes left unwritten",
                 static_cast<int64_t>(bytes.size() - written));
      return;
    }
    changedBlocking_.wait(lock);
  }
}

void BlockingByteRing::Flush() {
  std::unique_lock lock(mutex_);
  // Completion ends the wait too, so returning doesn't prove that the bytes were read.
  changedBlocking_.wait(lock, [&] { return count_ == 0 || completed_; });
}

void BlockingByteRing::WaitDrained(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto done = [&] { return count_ == 0 || completed_; };
  if (foundation::IsInfiniteTimeout(timeout)) {
    changedBlocking_.wait(lock, done);
  } else if (!changedBlocking_.wait_for(lock, timeout, done)) {
    // Running out of time is only logged, so the caller can't tell it from a drained ring by the
    // return.
    log_.Trace(kRing, "drain wait ran out with {0} bytes buffered", count_);
    return;
  }
  if (count_ != 0) log_.Trace(kRingLate, "drain wait ended by completion with {0} bytes buffered", count_);
}

// ---- Awaitable forms ----

asio::awaitable<bool> BlockingByteRing::AwaitChange(foundation::SharedTask<void> changed,
                                                    std::optional<Clock::time_point> deadline,
                                                    const foundation::CancellationToken& token) {
  // Gives true when the change came and false when the deadline passed; a cancellation leaves as
  // an exception. Neither result says what changed, so callers look at the state again under the
  // lock.
  foundation::SharedTask<void> wait = foundation::WithCancellation(changed, token);
  if (deadline) {
    // Cut to whole milliseconds: with 0.7 ms left this is 0 and counts as run out, so no zero
    // time-out is ever started.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) co_return false;
    wait = foundation::WithTimeout(wait, left, timers_);
  }
  try {
    co_await wait.ResultAsync();
  } catch (const foundation::TimeoutException&) {
    co_return false;
  }
  co_return true;
}

asio::awaitable<size_t> BlockingByteRing::ReadAsync(std::span<uint8_t> buffer, foundation::CancellationToken token) {
  if (buffer.empty()) co_return 0;
  std::optional<Clock::time_point> deadline;
  {
    std::lock_guard lock(mutex_);
    // Worked out once before the loop, so changes that bring this reader nothing don't extend its
    // time.
    deadline = DeadlineOf(readTimeout_);
  }
  for (;;) {
    token.ThrowIfCancellationRequested();
    foundation::SharedTask<void> next;
    {
      std::unique_lock lock(mutex_);
      if (const auto taken = TryTakeLocked(lock, buffer)) co_return *taken;
      // Taken under the same lock as the check above. A change made after unlocking completes this
      // very task, so the wake-up can't be lost.
      next = changed_.Task();
    }
    if (!co_await AwaitChange(next, deadline, token)) {
      // The time ran out: a change that came with it still counts.
      std::lock_guard lock(mutex_);
      if (count_ > 0 || completed_) continue;
      log_.Trace(kRing, "read timed out");
      throw foundation::TimeoutException("No bytes arrived in the byte ring within its read time-out.");
    }
  }
}

asio::awaitable<void> BlockingByteRing::WriteAsync(std::span<const asio::const_buffer> buffers) {
  for (const auto& buffer : buffers) {
    co_await WriteAsync(std::span<const uint8_t>(static_cast<const uint8_t*>(buffer.data()), buffer.size()),
                        foundation::CancellationToken());
  }
}

asio::awaitable<void> BlockingByteRing::WriteAsync(std::span<const uint8_t> bytes,
                                                   foundation::CancellationToken token) {
  // The array lives in this coroutine's frame and so outlasts the awaited call. The bytes
  // themselves aren't copied, and the caller must keep them alive until the write ends.
  const std::span<const uint8_t> parts[] = {bytes};
  co_await WriteAsync(parts, std::move(token));
}

asio::awaitable<void> BlockingByteRing::WriteAsync(std::span<const std::span<const uint8_t>> parts,
                                                   foundation::CancellationToken token) {
  size_t total = 0;
  for (const auto& part : parts) total += part.size();
  if (total == 0) co_return;
  // All parts are charged to the throttle as one sum, with one delay before the first byte is
  // stored.
  if (!co_await ThrottleAsync(static_cast<int32_t>(std::min<size_t>(total, INT32_MAX)), token)) {
    log_.Trace(kRing, "write of {0} bytes dropped: writing completed during the throttle wait",
               static_cast<int64_t>(total));
    co_return;
  }
  size_t written = 0;
  size_t index = 0;
  size_t offset = 0;
  while (written < total) {
    // Cancelling between pieces leaves the bytes stored so far in the ring for readers.
    token.ThrowIfCancellationRequested();
    foundation::SharedTask<void> next;
    {
      std::unique_lock lock(mutex_);
      const size_t stored = WritePartsLocked(parts, index, offset);
      written += stored;
      if (stored > 0) {
        auto changed = ChangedLocked();
        lock.unlock();
        Wake(std::move(changed));
        continue;
      }
      if (completed_) {
        log_.Trace(kRing, "write: writing completed with {0} bytes left unwritten",
                   static_cast<int64_t>(total - written));
        co_return;
      }
      next = changed_.Task();
    }
    // There is no deadline here, so the result is ignored and the loop simply tries to store
    // again.
    co_await AwaitChange(next, std::nullopt, token);
  }
}

asio::awaitable<void> BlockingByteRing::FlushAsync() {
  co_await FlushAsync(foundation::CancellationToken());
}

asio::awaitable<void> BlockingByteRing::FlushAsync(foundation::CancellationToken token) {
  for (;;) {
    token.ThrowIfCancellationRequested();
    foundation::SharedTask<void> next;
    {
      std::lock_guard lock(mutex_);
      // Looked at before completion, so an empty ring ends the flush without the log line about
      // bytes left.
      if (count_ == 0) co_return;
      if (completed_) {
        log_.Trace(kRing, "flush ended by completion with {0} bytes buffered", count_);
        co_return;
      }
      next = changed_.Task();
    }
    co_await AwaitChange(next, std::nullopt, token);
  }
}

asio::awaitable<bool> BlockingByteRing::ThrottleAsync(int32_t count, foundation::CancellationToken token) {
  if (count < 1) co_return true;
  const int32_t delay = throttle_.ComputeThrottleDelay(count);
  if (delay == 0) co_return true;
  // Fixed before the loop because every read or write elsewhere wakes this wait. With a delay of
  // 50 ms and a wake-up after 20, the next round waits only the remaining 30.
  const auto deadline = Clock::now() + std::chrono::milliseconds(delay);
  for (;;) {
    token.ThrowIfCancellationRequested();
    foundation::SharedTask<void> next;
    {
      std::lock_guard lock(mutex_);
      if (completed_) co_return false;
      next = changed_.Task();
    }
    // False means the delay has fully passed, which is the normal way to go on with the write.
    if (!co_await AwaitChange(next, deadline, token)) co_return true;
  }
}

void BlockingByteRing::ConfigureWriter(int32_t rate) {
  throttle_.Configure(rate, kThrottleChunkSize, kThrottleIntervalMs);
}

void BlockingByteRing::CompleteWriting() {
  std::unique_lock lock(mutex_);
  log_.Trace(kRing, "writing completed with {0} bytes buffered", count_);
  // Set under the lock and announced to all waiters: readers drain what is left and then get 0,
  // while stuck writers, throttle waits and flushes end.
  completed_ = true;
  auto changed = ChangedLocked();
  lock.unlock();
  Wake(std::move(changed));
}

void BlockingByteRing::ResetCompletion() {
  std::lock_guard lock(mutex_);
  log_.Trace(kRing, "completion reset");
  // Only the flag is cleared; buffered bytes, positions and the read total stay. Nobody is woken,
  // since no wait ends on a cleared flag.
  completed_ = false;
}

}  // namespace tarvex::netclient
