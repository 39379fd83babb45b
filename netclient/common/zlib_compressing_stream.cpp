/*
 * Deflates each write into a vector and hands it to the inner stream in one call. Both write paths
 * and FinishAsync go through Compress, which keeps one zlib stream across calls, so the output
 * must reach the inner stream in the order it was produced. The mutex covers compression alone,
 * not the inner write, so that order rests on callers writing one at a time.
 */
#include "netclient/common/zlib_compressing_stream.h"

#include <zlib.h>

#include <stdexcept>

#include "netclient/wire/channel_texts.h"

namespace tarvex::netclient {

struct ZlibCompressingStream::State {
  // zlib keeps a pointer back to the z_stream, so it must stay at one address, here on the heap.
  // The zeroed allocator fields select zlib's own allocator.
  z_stream stream{};
  bool finished = false;
};

void ZlibCompressingStream::RequireLevel(int level) {
  if (level < kDefaultLevel || level > Z_BEST_COMPRESSION) {
    throw std::invalid_argument("A compression level is -1 (the default) or 0 to 9.");
  }
}

ZlibCompressingStream::ZlibCompressingStream(std::shared_ptr<foundation::ByteStream> inner, FlushMode mode,
                                             int level)
    : inner_(std::move(inner)), mode_(mode), state_(std::make_unique<State>()) {
  if (!inner_) throw std::invalid_argument("A compressing stream needs an inner stream.");
  RequireLevel(level);
  if (deflateInit2(&state_->stream, level, Z_DEFLATED, ChannelTexts::kZlibWindowBits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib could not start a compressor.");
  }
}

ZlibCompressingStream::~ZlibCompressingStream() {
  deflateEnd(&state_->stream);
}

std::vector<uint8_t> ZlibCompressingStream::Compress(std::span<const asio::const_buffer> buffers, bool finish) {
  std::lock_guard lock(mutex_);
  if (state_->finished) throw std::logic_error("The compressed stream has been finished.");
  auto& z = state_->stream;
  std::vector<uint8_t> out;
  auto pump = [&](const uint8_t* data, size_t size, int flush) {
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    // Repeats with the same flush value while the output fills up completely, because part of the
    // flush can then still be pending inside zlib.
    for (;;) {
      const size_t before = out.size();
      const size_t room = std::max<size_t>(256, deflateBound(&z, z.avail_in) + 16);
      out.resize(before + room);
      z.next_out = out.data() + before;
      z.avail_out = static_cast<uInt>(room);
      const int result = deflate(&z, flush);
      out.resize(before + (room - z.avail_out));
      if (result == Z_STREAM_ERROR) throw std::runtime_error("zlib refused the compressor's state.");
      // Done when the input is used up and the flush had room to complete.
      if (z.avail_in == 0 && z.avail_out != 0 && (flush != Z_FINISH || result == Z_STREAM_END)) break;
    }
  };
  for (const auto& buffer : buffers) {
    if (buffer.size() == 0) continue;
    pump(static_cast<const uint8_t*>(buffer.data()), buffer.size(), Z_NO_FLUSH);
  }
  // Runs even without input, as FinishAsync needs; the enumerators of FlushMode have the values of
  // Z_SYNC_FLUSH and Z_FULL_FLUSH, so the cast is enough.
  pump(nullptr, 0, finish ? Z_FINISH : static_cast<int>(mode_));
  if (finish) state_->finished = true;
  return out;
}

asio::awaitable<size_t> ZlibCompressingStream::ReadAsync(std::span<uint8_t>, foundation::CancellationToken) {
  throw std::logic_error("A compressing stream cannot be read.");
  // Never reached, but it makes this function a coroutine, so the exception appears when the
  // result is awaited, not at the call.
  co_return 0;
}

asio::awaitable<void> ZlibCompressingStream::WriteAsync(std::span<const asio::const_buffer> buffers) {
  const auto compressed = Compress(buffers, false);
  co_await inner_->WriteBytesAsync(compressed);
}

void ZlibCompressingStream::Write(std::span<const asio::const_buffer> buffers) {
  inner_->WriteBytes(Compress(buffers, false));
}

asio::awaitable<void> ZlibCompressingStream::FinishAsync() {
  const auto compressed = Compress({}, true);
  co_await inner_->WriteBytesAsync(compressed);
}

}  // namespace tarvex::netclient
