/*
 * Serves a preset byte string to reads and collects the written bytes, along with counts of writes
 * and flushes, for a test to inspect. A write is first counted as a whole by CountWrite and then
 * added buffer by buffer by Append, each under its own short lock. The accessors return copies
 * taken under the same mutex, so a test may poll them while a write is under way.
 */
#pragma once

#include <algorithm>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/common/byte_stream.h"

namespace tarvex::netclient::test {

// An in-memory ByteStream for tests: keeps what is written and serves reads from a fixed byte string. It can
// yield between the buffers of one write, so that a writer without a lock would interleave records.
class MemoryByteStream : public foundation::ByteStream {
 public:
  // readPiece caps one read, to exercise callers that must loop: 10 bytes with a piece of 4 arrive
  // as 4, 4, 2, then 0.
  explicit MemoryByteStream(std::vector<uint8_t> toRead = {}, size_t readPiece = SIZE_MAX)
      : toRead_(std::move(toRead)), readPiece_(readPiece) {}

  // Not guarded by mutex_, so set it before writes start.
  bool yieldBetweenBuffers = false;

  std::vector<uint8_t> Written() const {
    std::lock_guard guard(mutex_);
    return written_;
  }
  size_t WriteCalls() const {
    std::lock_guard guard(mutex_);
    return writeCalls_;
  }
  // The byte count of each write, in order.
  std::vector<size_t> WriteSizes() const {
    std::lock_guard guard(mutex_);
    return writeSizes_;
  }
  size_t Flushes() const {
    std::lock_guard guard(mutex_);
    return flushes_;
  }

  asio::awaitable<size_t> ReadAsync(std::span<uint8_t> buffer, foundation::CancellationToken) override {
    std::lock_guard guard(mutex_);
    // Once toRead_ is used up this gives 0, which readers take as the end of the stream.
    const size_t n = std::min({readPiece_, buffer.size(), toRead_.size() - readAt_});
    std::copy_n(toRead_.begin() + readAt_, n, buffer.begin());
    readAt_ += n;
    co_return n;
  }

  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override {
    // Counted before the bytes land, so WriteCalls() can run ahead of Written() during a yielding
    // write.
    CountWrite(buffers);
    for (const auto& buffer : buffers) {
      if (yieldBetweenBuffers) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      Append(buffer);
    }
  }

  void Write(std::span<const asio::const_buffer> buffers) override {
    CountWrite(buffers);
    for (const auto& buffer : buffers) {
      if (yieldBetweenBuffers) std::this_thread::yield();
      Append(buffer);
    }
  }

  asio::awaitable<void> FlushAsync() override {
    Flush();
    co_return;
  }
  void Flush() override {
    std::lock_guard guard(mutex_);
    ++flushes_;
  }

 private:
  void CountWrite(std::span<const asio::const_buffer> buffers) {
    std::lock_guard guard(mutex_);
    ++writeCalls_;
    size_t size = 0;
    for (const auto& buffer : buffers) size += buffer.size();
    writeSizes_.push_back(size);
  }
  void Append(const asio::const_buffer& buffer) {
    // Locked per buffer, not per write, which leaves room for another writer's bytes in between.
    std::lock_guard guard(mutex_);
    const auto* bytes = static_cast<const uint8_t*>(buffer.data());
    written_.insert(written_.end(), bytes, bytes + buffer.size());
  }

  mutable std::mutex mutex_;
  std::vector<uint8_t> written_;
  size_t writeCalls_ = 0;
  std::vector<size_t> writeSizes_;
  size_t flushes_ = 0;
  std::vector<uint8_t> toRead_;
  size_t readPiece_;
  size_t readAt_ = 0;
};

}  // namespace tarvex::netclient::test
