/*
 * Round-trips bytes through the compressing and decompressing streams over an in-memory ring and
 * checks both against zlib's own one-shot functions. The compressor writes on the test thread,
 * while reads are coroutines that run on the task pool as the test thread waits. Those coroutines
 * capture streams and buffers by reference, so the locals must stay alive until the wait is over.
 * Reading drains the ring, so a test that needs the compressed size or bytes takes them before a
 * decompressor reads.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "netclient/common/blocking_byte_ring.h"
#include "netclient/common/zlib_compressing_stream.h"
#include "netclient/common/zlib_decompressing_stream.h"
#include "netclient/errors/message_format_exception.h"

namespace tarvex::netclient {
namespace {

using namespace std::chrono_literals;

// Blocks until the coroutine is done and returns its value; an exception from the coroutine comes
// out of Result. The wait uses EXPECT_TRUE because ASSERT_TRUE contains a plain return, which does
// not compile in a function that returns a value.
template <class Function>
auto RunOnPool(Function function) {
  auto task = foundation::SpawnShared(foundation::TaskPool::Executor(), std::move(function));
  EXPECT_TRUE(task.Wait(10s));
  return task.Result();
}

// Every write leaves the compressor whole: a reader that gets only what has been written so far decompresses
// each message completely, in both flush modes, through a ring as the channel uses it.
TEST(ZlibStreamTest, EachWriteDecompressesWholeAsSoonAsItArrivesInBothFlushModes) {
  for (auto mode : {ZlibCompressingStream::FlushMode::kSync, ZlibCompressingStream::FlushMode::kFull}) {
    auto ring = std::make_shared<BlockingByteRing>(1 << 16);
    ZlibCompressingStream compressor(ring, mode);
    ZlibDecompressingStream decompressor(ring);
    // The seed is the mode's own number, so each mode gets the same messages on every run and a
    // failure can be repeated.
    std::mt19937 random(static_cast<uint32_t>(mode));
    for (int message = 0; message < 50; ++message) {
      // Gives 1 to 3000 bytes, never an empty message. A message of 3000 bytes needs at least six
      // reads into the 512-byte buffer.
      std::vector<uint8_t> bytes(1 + random() % 3000);
      for (auto& b : bytes) b = static_cast<uint8_t>(random() % 7);  // compressible
      compressor.WriteBytes(bytes);
      std::vector<uint8_t> got;
      std::vector<uint8_t> buffer(512);
      // The ring is not completed, so if a flush held bytes back, the read would wait for more
      // input and fail on RunOnPool's time limit.
      while (got.size() < bytes.size()) {
        const size_t n = RunOnPool([&]() -> asio::awaitable<size_t> { co_return co_await decompressor.ReadAsync(buffer); });
        // A 0 means the stream has ended; going on would repeat this loop forever.
        ASSERT_GT(n, 0u);
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
      }
      ASSERT_EQ(got, bytes) << "message " << message;
      EXPECT_EQ(ring->Length(), 0) << "the flush left compressed bytes behind";
    }
  }
}

// The second ring is not completed either, so the final read of 0 must come from the stream's
// trailer and not from the end of the inner stream.
TEST(ZlibStreamTest, TheFormatIsZlibsWithItsHeaderAndAFinishedStreamEndsTheReader) {
  auto ring = std::make_shared<BlockingByteRing>(1 << 16);
  ZlibCompressingStream compressor(ring, ZlibCompressingStream::FlushMode::kFull);
  const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
  compressor.WriteBytes(text);
  RunOnPool([&]() -> asio::awaitable<int> {
    // Finishing writes the trailer. A flushed but unfinished stream would not make uncompress
    // return Z_OK.
    co_await compressor.FinishAsync();
    co_return 0;
  });
  std::vector<uint8_t> compressed(static_cast<size_t>(ring->Length()));
  ring->Read(compressed);
  // zlib's own one-shot decompressor reads it: the header is RFC 1950's (0x78 first).
  EXPECT_EQ(compressed[0], 0x78);
  std::vector<uint8_t> plain(64);
  // Goes in as the capacity, 64, and comes out as the number of bytes produced, 5.
  uLongf size = plain.size();
  ASSERT_EQ(uncompress(plain.data(), &size, compressed.data(), compressed.size()), Z_OK);
  plain.resize(size);
  EXPECT_EQ(plain, text);
  // Our decompressor returns the text and then the end.
  auto again = std::make_shared<BlockingByteRing>(1 << 16);
  again->WriteBytes(compressed);
  ZlibDecompressingStream decompressor(again);
  std::vector<uint8_t> buffer(64);
  EXPECT_EQ(RunOnPool([&]() -> asio::awaitable<size_t> { co_return co_await decompressor.ReadAsync(buffer); }), 5u);
  EXPECT_EQ(RunOnPool([&]() -> asio::awaitable<size_t> { co_return co_await decompressor.ReadAsync(buffer); }), 0u);
}

TEST(ZlibStreamTest, BytesThatAreNotAZlibStreamFailTheReadAndAnEndedInnerStreamEndsIt) {
  auto ring = std::make_shared<BlockingByteRing>(64);
  // The first two bytes of a zlib stream, read as one big-endian number, must be a multiple of 31.
  // 0x1234 is 4660, which leaves 10, so the header is refused.
  ring->WriteBytes(std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78});
  ZlibDecompressingStream decompressor(ring);
  std::vector<uint8_t> buffer(16);
  // Spawned without RunOnPool so that the wait and the exception are checked apart.
  auto task = foundation::SpawnShared(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<size_t> {
    co_return co_await decompressor.ReadAsync(buffer);
  });
  ASSERT_TRUE(task.Wait(10s));
  EXPECT_THROW(task.Result(), MessageFormatException);

  // An inner stream that ends before even a header has come counts as an end, not as a malformed
  // stream.
  auto empty = std::make_shared<BlockingByteRing>(64);
  empty->CompleteWriting();
  ZlibDecompressingStream ended(empty);
  EXPECT_EQ(RunOnPool([&]() -> asio::awaitable<size_t> { co_return co_await ended.ReadAsync(buffer); }), 0u);
}

// A small compressed input that expands hugely is handed out buffer by buffer, never held whole.
TEST(ZlibStreamTest, AnExpandingInputIsReadOneBufferAtATime) {
  std::vector<uint8_t> zeros(8 << 20);
  // The bound is the worst case and sizes the output; compress then overwrites it with the real
  // length, to which the vector is cut.
  uLongf bound = compressBound(zeros.size());
  std::vector<uint8_t> compressed(bound);
  ASSERT_EQ(compress(compressed.data(), &bound, zeros.data(), zeros.size()), Z_OK);
  compressed.resize(bound);
  // The ring holds exactly the whole stream, because nothing reads from it while WriteBytes runs.
  auto ring = std::make_shared<BlockingByteRing>(static_cast<int32_t>(compressed.size()));
  ring->WriteBytes(compressed);
  ZlibDecompressingStream decompressor(ring);
  std::vector<uint8_t> buffer(1000);
  EXPECT_EQ(RunOnPool([&]() -> asio::awaitable<size_t> { co_return co_await decompressor.ReadAsync(buffer); }), 1000u);
}

// The level reaches zlib: every level reads back the same bytes, level 0 only stores them, and a level outside
// zlib's range is refused before a compressor starts.
TEST(ZlibStreamTest, EveryLevelReadsBackAndOnlyZlibsLevelsAreTaken) {
  std::vector<uint8_t> bytes(20000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 13);
  std::map<int, size_t> sizes;
  for (int level : {ZlibCompressingStream::kDefaultLevel, 0, ZlibCompressingStream::kFastestLevel, 9}) {
    SCOPED_TRACE(level);
    auto ring = std::make_shared<BlockingByteRing>(1 << 16);
    ZlibCompressingStream compressor(ring, ZlibCompressingStream::FlushMode::kFull, level);
    compressor.WriteBytes(bytes);
    sizes[level] = static_cast<size_t>(ring->Length());
    ZlibDecompressingStream decompressor(ring);
    std::vector<uint8_t> back(bytes.size());
    size_t got = 0;
    while (got < back.size()) {
      got += RunOnPool([&]() -> asio::awaitable<size_t> {
        // Each read continues behind the bytes already received. The loop condition keeps this
        // span from being empty.
        co_return co_await decompressor.ReadAsync(std::span(back).subspan(got));
      });
    }
    EXPECT_EQ(back, bytes);
  }
  // Stored data still carries block headers, the zlib header and any flush marker, so it is longer
  // than the 20000 input bytes.
  EXPECT_GT(sizes[0], bytes.size());
  EXPECT_LT(sizes[9], sizes[0] / 10);
  EXPECT_LT(sizes[ZlibCompressingStream::kFastestLevel], sizes[0] / 10);
  // zlib takes -1 (its default) to 9, so these are the nearest values outside on both sides.
  for (int level : {-2, 10}) {
    EXPECT_THROW(ZlibCompressingStream(std::make_shared<BlockingByteRing>(64), ZlibCompressingStream::FlushMode::kSync, level),
                 std::invalid_argument);
  }
}

}  // namespace
}  // namespace tarvex::netclient
