/*
 * Carries the host's compressed data from the session's writes to a reader through one shared byte
 * ring per channel. Incoming bytes go into the ring, and the first opening in mode 2 either starts
 * a pool task that decompresses, counts and digests them, or hands the ring to the take callback.
 * Completing the ring is what lets that reader finish. The two free functions at the end build the
 * payload sent back to the host.
 */
#include "tools/testpeer/testpeer_data.h"

#include <random>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "netclient/common/zlib_compressing_stream.h"
#include "netclient/common/zlib_decompressing_stream.h"

namespace tarvex::tools {

// Either this or OpenChannel may come first; whichever does makes the ring, and the other reuses
// it.
void PeerDataChannel::CreateIncoming() {
  std::lock_guard lock(mutex_);
  if (!ring_) ring_ = std::make_shared<netclient::BlockingByteRing>(1 << 16);
}

asio::awaitable<void> PeerDataChannel::WriteIncomingAsync(std::span<const uint8_t> data) {
  // The pointer is copied out so that mutex_ is not held across the co_await. Bytes arriving
  // before a ring exists are dropped.
  std::shared_ptr<netclient::BlockingByteRing> ring;
  {
    std::lock_guard lock(mutex_);
    ring = ring_;
  }
  if (ring) co_await ring->WriteAsync(data, {});
}

void PeerDataChannel::OpenChannel(const netclient::Msg03Record& record) {
  std::shared_ptr<netclient::BlockingByteRing> ring;
  {
    std::lock_guard lock(mutex_);
    if (record.A() != 2 || reader_) return;
    if (!ring_) ring_ = std::make_shared<netclient::BlockingByteRing>(1 << 16);
    ring = ring_;
    if (take_) {
      // Marks the channel taken: a second opening hands nothing over.
      reader_ = foundation::SharedTask<void>();
    } else {
      // Reads until the host ends its stream; reports after each read.
      reader_ =
          foundation::SpawnShared(foundation::TaskPool::Executor(),
                                  [ring, report = report_, channel = channel_, endRecord = endRecord_, paceBytes = paceBytes_,
                                   paceEvery = paceEvery_]() -> asio::awaitable<void> {
                                    // The task uses captured copies and not this, so it doesn't
                                    // depend on the channel's lifetime; a pace set after the
                                    // opening has no effect.
                                    auto stream = std::make_shared<netclient::ZlibDecompressingStream>(ring);
                                    Fnv1a64 digest;
                                    Received received;
                                    std::vector<uint8_t> buffer(paceBytes != 0 ? paceBytes : 1 << 16);
                                    bool failed = false;
                                    for (;;) {
                                      size_t n = 0;
                                      try {
                                        n = co_await stream->ReadAsync(buffer);
                                      } catch (const std::exception&) {
                                        // n is still 0 here, so a failed read leaves through the
                                        // same break as a normal end.
                                        failed = true;
                                      }
                                      if (n == 0) break;
                                      if (paceEvery.count() > 0) {
                                        asio::steady_timer pause(co_await asio::this_coro::executor, paceEvery);
                                        co_await pause.async_wait(asio::use_awaitable);
                                      }
                                      digest.Add(std::span(buffer.data(), n));
                                      const uint64_t before = received.bytes;
                                      received.bytes += n;
                                      received.digest = digest.Value();
                                      // The first read and each whole MiB, so a large transfer stays
                                      // readable.
                                      constexpr uint64_t kMiB = 1 << 20;
                                      // Going from 1,000,000 to 1,065,536 bytes changes the
                                      // quotient from 0 to 1 and reports; the next 65,536 bytes
                                      // leave it at 1 and stay silent.
                                      if (before == 0 || before / kMiB != received.bytes / kMiB)
                                        report(channel, received);
                                    }
                                    received.ended = true;
                                    // SessionEnded completes the ring without setting endRecord,
                                    // so a stream cut that way is not complete even if no read
                                    // threw.
                                    received.complete = !failed && endRecord->load();
                                    report(channel, received);
                                  });
    }
  }
  // Callbacks run after mutex_ is released, so they may call back into this channel without
  // deadlocking.
  if (take_) {
    take_(channel_, ring);
    return;
  }
  greet_(channel_);
}

void PeerDataChannel::CompleteRing() {
  std::lock_guard lock(mutex_);
  if (ring_) ring_->CompleteWriting();
}

std::vector<uint8_t> PeerPattern(size_t count) {
  std::mt19937 generator(11);
  std::vector<uint8_t> bytes(count);
  // Blocks of 4096 alternate, random first. At i = 4096, i / 5 is 819, stored as 51, and each such
  // value repeats for five bytes.
  for (size_t i = 0; i < count; ++i)
    bytes[i] = (i / 4096) % 2 ? static_cast<uint8_t>(i / 5) : generator() & 0xFF;
  return bytes;
}

std::vector<uint8_t> CompressForSession(std::span<const uint8_t> bytes) {
  // The result is Compress's return value; nothing here reads the sink. Each call uses a new
  // compressor, so data meant as one stream must be passed in one call.
  auto sink = std::make_shared<netclient::BlockingByteRing>(16);
  netclient::ZlibCompressingStream compressor(sink, netclient::ZlibCompressingStream::FlushMode::kFull);
  const asio::const_buffer buffer(bytes.data(), bytes.size());
  return compressor.Compress(std::span<const asio::const_buffer>(&buffer, 1), false);
}

}  // namespace tarvex::tools
