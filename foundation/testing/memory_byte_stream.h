#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

#include "foundation/common/byte_stream.h"

namespace tarvex::foundation {

// In-memory byte stream for tests and fuzz targets. Reads serve the queued input in pieces whose sizes
// cycle through the read sizes (never more than asked) and return 0 once the input is used up; every
// write, awaited or blocking, is kept as one separate chunk, and `OnWrite` may answer it by queuing input.
class MemoryByteStream final : public ByteStream {
 public:
  MemoryByteStream() = default;
  explicit MemoryByteStream(std::span<const uint8_t> input) : input_(input.begin(), input.end()) {}

  void Feed(std::span<const uint8_t> bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
  void SetReadSizes(std::vector<std::size_t> sizes) { readSizes_ = std::move(sizes); }
  void FailWrites(bool fail) { failWrites_ = fail; }
  std::function<void(std::span<const uint8_t>)> OnWrite;

  const std::vector<std::vector<uint8_t>>& Writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }
  std::size_t InputLeft() const { return input_.size(); }
  std::size_t BlockingWrites() const { return blockingWrites_; }

  // A token already cancelled ends the read as a socket's would, before any byte is taken.
  asio::awaitable<std::size_t> ReadAsync(std::span<uint8_t> buffer, CancellationToken token) override {
    token.ThrowIfCancellationRequested();
    std::size_t n = std::min(buffer.size(), input_.size());
    if (!readSizes_.empty()) {
      n = std::min(n, std::max<std::size_t>(1, readSizes_[nextSize_++ % readSizes_.size()]));
    }
    std::copy_n(input_.begin(), n, buffer.begin());
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
    co_return n;
  }

  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override {
    Record(buffers);
    co_return;
  }

  void Write(std::span<const asio::const_buffer> buffers) override {
    ++blockingWrites_;
    Record(buffers);
  }

 private:
  void Record(std::span<const asio::const_buffer> buffers) {
    if (failWrites_) throw std::runtime_error("write failed");
    std::vector<uint8_t> chunk;
    for (const auto& b : buffers) {
      const auto* p = static_cast<const uint8_t*>(b.data());
      chunk.insert(chunk.end(), p, p + b.size());
    }
    writes_.push_back(chunk);
    if (OnWrite) OnWrite(chunk);
  }

  std::deque<uint8_t> input_;
  std::vector<std::size_t> readSizes_;
  std::size_t nextSize_ = 0;
  std::vector<std::vector<uint8_t>> writes_;
  std::size_t blockingWrites_ = 0;
  bool failWrites_ = false;
};

}  // namespace tarvex::foundation
