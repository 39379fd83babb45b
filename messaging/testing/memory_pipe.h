#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include "foundation/common/byte_stream.h"
#include "foundation/common/completion_source.h"

namespace tarvex::messaging::test {

// One direction of an in-memory connection: bytes written come out of reads, in order. A read waits (awaited,
// never blocking a thread) until bytes or the end arrive; after Close every read gives 0 once the bytes are
// used up, and writes fail.
class PipeBuffer {
 public:
  void Write(std::span<const asio::const_buffer> buffers) {
    foundation::CompletionSource<void> arrived;
    {
      std::lock_guard lock(mutex_);
      if (closed_) throw std::runtime_error("pipe closed");
      for (const auto& b : buffers) {
        const auto* p = static_cast<const uint8_t*>(b.data());
        bytes_.insert(bytes_.end(), p, p + b.size());
      }
      arrived = std::exchange(arrived_, foundation::CompletionSource<void>{});
    }
    arrived.TrySetResult();
  }

  asio::awaitable<size_t> ReadAsync(std::span<uint8_t> buffer) {
    for (;;) {
      foundation::SharedTask<void> next;
      {
        std::lock_guard lock(mutex_);
        if (!bytes_.empty()) {
          const size_t n = std::min(buffer.size(), bytes_.size());
          std::copy_n(bytes_.begin(), n, buffer.begin());
          bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
          co_return n;
        }
        if (closed_) co_return 0;
        next = arrived_.Task();
      }
      co_await next.WaitAsync();
    }
  }

  void Close() {
    foundation::CompletionSource<void> arrived;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      arrived = std::exchange(arrived_, foundation::CompletionSource<void>{});
    }
    arrived.TrySetResult();
  }

 private:
  std::mutex mutex_;  // guards bytes_, closed_ and arrived_
  std::deque<uint8_t> bytes_;
  bool closed_ = false;
  foundation::CompletionSource<void> arrived_;
};

// A byte stream that reads one PipeBuffer and writes another.
class PipeStream final : public foundation::ByteStream {
 public:
  PipeStream(std::shared_ptr<PipeBuffer> in, std::shared_ptr<PipeBuffer> out)
      : in_(std::move(in)), out_(std::move(out)) {}

  asio::awaitable<size_t> ReadAsync(std::span<uint8_t> buffer, foundation::CancellationToken) override {
    co_return co_await in_->ReadAsync(buffer);
  }
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override {
    out_->Write(buffers);
    co_return;
  }
  void Write(std::span<const asio::const_buffer> buffers) override { out_->Write(buffers); }

  // Ends both directions: the peer reads the end, and our reads end too.
  void Close() {
    in_->Close();
    out_->Close();
  }

 private:
  std::shared_ptr<PipeBuffer> in_;
  std::shared_ptr<PipeBuffer> out_;
};

// Two connected ends.
inline std::pair<std::shared_ptr<PipeStream>, std::shared_ptr<PipeStream>> MakePipePair() {
  auto aToB = std::make_shared<PipeBuffer>();
  auto bToA = std::make_shared<PipeBuffer>();
  return {std::make_shared<PipeStream>(bToA, aToB), std::make_shared<PipeStream>(aToB, bToA)};
}

}  // namespace tarvex::messaging::test
