#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "foundation/common/byte_stream.h"

namespace tarvex::foundation {

// In-memory byte stream for tests and fuzz targets. Reads serve the queued input in pieces whose sizes
// cycle through the read sizes (never more than asked) and return 0 once the input is used up; every
// write, awaited or blocking, is kept as one separate chunk, and `OnWrite` may answer it by queuing input.
// All members may be called from several threads; `OnWrite` runs outside the stream's lock.
class MemoryByteStream final : public ByteStream {
 public:
  MemoryByteStream() = default;
  // `readPiece` caps every read (SIZE_MAX: no cap beyond the caller's buffer).
  explicit MemoryByteStream(std::span<const uint8_t> input, std::size_t readPiece = SIZE_MAX)
      : input_(input.begin(), input.end()) {
    if (readPiece != SIZE_MAX) readSizes_ = {readPiece};
  }

  // Set, each awaited write yields to the executor between its buffers (and a blocking one yields the
  // thread), so a writer that does not serialise its records shows up as interleaved bytes in `Written`.
  bool yieldBetweenBuffers = false;
  std::function<void(std::span<const uint8_t>)> OnWrite;

  void Feed(std::span<const uint8_t> bytes) {
    std::lock_guard guard(mutex_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
  }
  void SetReadSizes(std::vector<std::size_t> sizes) {
    std::lock_guard guard(mutex_);
    readSizes_ = std::move(sizes);
  }
  void FailWrites(bool fail) {
    std::lock_guard guard(mutex_);
    failWrites_ = fail;
  }

  // One chunk per write call; read it only while no write is under way.
  const std::vector<std::vector<uint8_t>>& Writes() const { return writes_; }
  // Every byte written, in the order the buffers arrived.
  std::vector<uint8_t> Written() const {
    std::lock_guard guard(mutex_);
    return written_;
  }
  void ClearWrites() {
    std::lock_guard guard(mutex_);
    writes_.clear();
    written_.clear();
  }
  std::size_t WriteCalls() const {
    std::lock_guard guard(mutex_);
    return writes_.size();
  }
  // The byte count of each write, in order.
  std::vector<std::size_t> WriteSizes() const {
    std::lock_guard guard(mutex_);
    std::vector<std::size_t> sizes;
    for (const auto& chunk : writes_) sizes.push_back(chunk.size());
    return sizes;
  }
  std::size_t BlockingWrites() const {
    std::lock_guard guard(mutex_);
    return blockingWrites_;
  }
  std::size_t Flushes() const {
    std::lock_guard guard(mutex_);
    return flushes_;
  }
  std::size_t InputLeft() const {
    std::lock_guard guard(mutex_);
    return input_.size();
  }

  // A token already cancelled ends the read as a socket's would, before any byte is taken.
  asio::awaitable<std::size_t> ReadAsync(std::span<uint8_t> buffer, CancellationToken token) override {
    token.ThrowIfCancellationRequested();
    co_return Take(buffer);
  }

  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override {
    const std::size_t call = Begin();
    for (const auto& b : buffers) {
      if (yieldBetweenBuffers) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      Append(call, b);
    }
    Notify(call);
  }

  void Write(std::span<const asio::const_buffer> buffers) override {
    const std::size_t call = Begin();
    {
      std::lock_guard guard(mutex_);
      ++blockingWrites_;
    }
    for (const auto& b : buffers) {
      if (yieldBetweenBuffers) std::this_thread::yield();
      Append(call, b);
    }
    Notify(call);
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
  std::size_t Take(std::span<uint8_t> buffer) {
    std::lock_guard guard(mutex_);
    std::size_t n = std::min(buffer.size(), input_.size());
    if (!readSizes_.empty()) {
      n = std::min(n, std::max<std::size_t>(1, readSizes_[nextSize_++ % readSizes_.size()]));
    }
    std::copy_n(input_.begin(), n, buffer.begin());
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  std::size_t Begin() {
    std::lock_guard guard(mutex_);
    if (failWrites_) throw std::runtime_error("write failed");
    writes_.emplace_back();
    return writes_.size() - 1;
  }

  void Append(std::size_t call, const asio::const_buffer& b) {
    std::lock_guard guard(mutex_);
    const auto* p = static_cast<const uint8_t*>(b.data());
    if (call < writes_.size()) writes_[call].insert(writes_[call].end(), p, p + b.size());
    written_.insert(written_.end(), p, p + b.size());
  }

  void Notify(std::size_t call) {
    if (!OnWrite) return;
    std::vector<uint8_t> chunk;
    {
      std::lock_guard guard(mutex_);
      if (call < writes_.size()) chunk = writes_[call];
    }
    OnWrite(chunk);
  }

  mutable std::mutex mutex_;
  std::deque<uint8_t> input_;
  std::vector<std::size_t> readSizes_;
  std::size_t nextSize_ = 0;
  std::vector<std::vector<uint8_t>> writes_;
  std::vector<uint8_t> written_;
  std::size_t blockingWrites_ = 0;
  std::size_t flushes_ = 0;
  bool failWrites_ = false;
};

}  // namespace tarvex::foundation
