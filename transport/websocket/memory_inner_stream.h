#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

#include "transport/websocket/web_socket_inner_stream.h"

namespace tarvex::transport {

// In-memory inner stream for tests and fuzz targets. Reads serve the queued input in pieces whose sizes
// cycle through `ReadSizes` (never more than asked) and return 0 once the input is used up; every write
// is kept as one separate chunk, and `OnWrite` may answer it by queuing more input.
class MemoryInnerStream final : public WebSocketInnerStream {
 public:
  MemoryInnerStream() = default;
  explicit MemoryInnerStream(std::vector<uint8_t> input) : input_(input.begin(), input.end()) {}

  void Feed(std::span<const uint8_t> bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
  void SetReadSizes(std::vector<std::size_t> sizes) { readSizes_ = std::move(sizes); }
  void SetTls(bool tls) { tls_ = tls; }
  void FailWrites(bool fail) { failWrites_ = fail; }
  std::function<void(std::span<const uint8_t>)> OnWrite;

  const std::vector<std::vector<uint8_t>>& Writes() const { return writes_; }
  std::vector<uint8_t> AllWritten() const {
    std::vector<uint8_t> all;
    for (const auto& w : writes_) all.insert(all.end(), w.begin(), w.end());
    return all;
  }
  void ClearWrites() { writes_.clear(); }
  std::size_t InputLeft() const { return input_.size(); }

  asio::awaitable<std::size_t> ReadSome(std::span<uint8_t> buffer) override {
    std::size_t n = std::min(buffer.size(), input_.size());
    if (!readSizes_.empty()) {
      n = std::min(n, std::max<std::size_t>(1, readSizes_[nextSize_++ % readSizes_.size()]));
    }
    for (std::size_t i = 0; i < n; ++i) {
      buffer[i] = input_.front();
      input_.pop_front();
    }
    co_return n;
  }

  asio::awaitable<void> Write(std::span<const uint8_t> bytes) override {
    if (failWrites_) throw std::runtime_error("write failed");
    writes_.emplace_back(bytes.begin(), bytes.end());
    if (OnWrite) OnWrite(bytes);
    co_return;
  }

  asio::awaitable<void> Flush() override { co_return; }
  bool IsTls() const override { return tls_; }

 private:
  std::deque<uint8_t> input_;
  std::vector<std::size_t> readSizes_;
  std::size_t nextSize_ = 0;
  std::vector<std::vector<uint8_t>> writes_;
  bool tls_ = false;
  bool failWrites_ = false;
};

}  // namespace tarvex::transport
