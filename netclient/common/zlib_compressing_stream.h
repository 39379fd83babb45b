#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <vector>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/awaitable.hpp>

#include "foundation/common/byte_stream.h"

namespace tarvex::netclient {

// A write-only ByteStream that compresses what is written to it into an inner stream, in the compressed
// stream format of the stream channel and the session streams (ChannelTexts::kZlibWindowBits: the zlib
// format of RFC 1950, whose header leaves with the first write). Every write ends with the flush mode's
// flush, so the peer can decompress each write whole as soon as it arrives: kSync (zlib's sync flush) or
// kFull (full flush, which also resets the dictionary so a reader may start at any write).
//
// One write at a time (the ByteStream contract); the blocking Write calls the inner stream's blocking Write
// and must not run on a task-pool thread. Reads are refused (std::logic_error). Finish ends the compressed
// stream with its trailer; writes after it are refused.
class ZlibCompressingStream : public foundation::ByteStream {
 public:
  enum class FlushMode { kSync = 2, kFull = 3 };
  // zlib's levels: 0 stores, 1 is the fastest, 9 the smallest; -1 is zlib's default (6).
  static constexpr int kDefaultLevel = -1;
  // Stored blocks, which any inflater reads: for data that is already compressed (encoded video), where even
  // the fastest level costs tens of microseconds per kilobyte and saves nothing.
  static constexpr int kStoredLevel = 0;
  static constexpr int kFastestLevel = 1;

  // Refuses what the constructor refuses, for those that keep a level to make streams with later.
  static void RequireLevel(int level);

  // Throws std::invalid_argument for a level outside -1..9.
  ZlibCompressingStream(std::shared_ptr<foundation::ByteStream> inner, FlushMode mode, int level = kDefaultLevel);
  ~ZlibCompressingStream() override;
  ZlibCompressingStream(const ZlibCompressingStream&) = delete;
  ZlibCompressingStream& operator=(const ZlibCompressingStream&) = delete;

  FlushMode Mode() const { return mode_; }

  asio::awaitable<size_t> ReadAsync(std::span<uint8_t> buffer, foundation::CancellationToken token = {}) override;
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override;
  void Write(std::span<const asio::const_buffer> buffers) override;
  asio::awaitable<void> FinishAsync();

  // The compressed bytes of the buffers, ending with the flush (or, when finishing, the trailer).
  std::vector<uint8_t> Compress(std::span<const asio::const_buffer> buffers, bool finish);

 private:
  struct State;
  std::shared_ptr<foundation::ByteStream> inner_;
  const FlushMode mode_;
  std::mutex mutex_;  // guards state_ while a write compresses
  std::unique_ptr<State> state_;
};

}  // namespace tarvex::netclient
