// The socket stream's reads and writes, which try the socket at once and wait through the reactor only when
// that does not finish them: the bytes must come out the same either way.
#include "transport/tcp/socket_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "transport/common/transport_exceptions.h"

namespace tarvex::transport {
namespace {

using namespace std::chrono_literals;

// A stream on the task pool and the plain socket at its other end.
struct StreamAndPeer {
  asio::io_context io;
  asio::ip::tcp::socket peer{io};
  std::shared_ptr<SocketStream> stream;

  StreamAndPeer() {
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket client(foundation::TaskPool::Executor());
    client.connect(acceptor.local_endpoint());
    peer = acceptor.accept();
    stream = std::make_shared<SocketStream>(std::move(client));
  }
};

std::vector<uint8_t> Pattern(size_t size, int seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 977 + seed);
  return bytes;
}

struct WriteCase {
  const char* name;
  std::vector<size_t> sizes;      // the gathered buffers of one write
  std::chrono::milliseconds lag;  // how long the peer waits before it reads
};

// Writes the socket takes at once and writes far larger than its buffers (the rest waits for the slow peer)
// arrive whole and in order, however the buffers are cut.
TEST(SocketStreamTest, GatheredWritesArriveWholeWhetherTheSocketTakesThemAtOnceOrNot) {
  const WriteCase cases[] = {
      {"small, at once", {1, 17, 300}, 0ms},
      {"one large buffer, slow peer", {size_t{6} << 20}, 100ms},
      {"many buffers around the socket's limit, slow peer", {1, size_t{3} << 20, 5, size_t{2} << 20, 70000},
       100ms},
      {"more buffers than one system call takes", std::vector<size_t>(100, 1000), 0ms},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    StreamAndPeer ends;
    std::vector<std::vector<uint8_t>> slices;
    std::vector<asio::const_buffer> buffers;
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < testCase.sizes.size(); ++i) {
      slices.push_back(Pattern(testCase.sizes[i], static_cast<int>(i)));
      expected.insert(expected.end(), slices.back().begin(), slices.back().end());
    }
    for (const auto& slice : slices) buffers.emplace_back(asio::buffer(slice));
    auto write = foundation::SpawnShared(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<void> {
      co_await ends.stream->WriteAsync(buffers);
    });
    std::this_thread::sleep_for(testCase.lag);
    std::vector<uint8_t> received(expected.size());
    asio::read(ends.peer, asio::buffer(received));
    ASSERT_TRUE(write.Wait(20s));
    EXPECT_FALSE(write.IsFaulted());
    EXPECT_TRUE(received == expected);
  }
}

// Reads hand over what is waiting (many reads in a row without a wait, then one through the reactor), wait
// for what is not, and end with 0 at the peer's end of stream.
TEST(SocketStreamTest, ReadsGetEveryByteWaitingOrNotAndZeroAtTheEnd) {
  StreamAndPeer ends;
  const auto sent = Pattern(size_t{1} << 20, 3);
  asio::write(ends.peer, asio::buffer(sent));  // waiting before the first read
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    asio::write(ends.peer, asio::buffer(sent));  // comes while a read waits
    ends.peer.shutdown(asio::ip::tcp::socket::shutdown_send);
  });
  auto read = foundation::SpawnShared(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<std::vector<uint8_t>> {
    std::vector<uint8_t> all;
    std::vector<uint8_t> buffer(1000);
    for (;;) {
      const size_t count = co_await ends.stream->ReadAsync(buffer);
      if (count == 0) co_return all;
      all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    }
  });
  ASSERT_TRUE(read.Wait(20s));
  later.join();
  auto expected = sent;
  expected.insert(expected.end(), sent.begin(), sent.end());
  EXPECT_TRUE(read.Result() == expected);
}

// A reset by the peer fails the read that meets it at once, as it fails a read that waits.
TEST(SocketStreamTest, AResetFailsAnImmediateRead) {
  StreamAndPeer ends;
  ends.peer.set_option(asio::socket_base::linger(true, 0));
  ends.peer.close();
  std::this_thread::sleep_for(50ms);  // the reset has arrived before the read
  auto read = foundation::SpawnShared(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<size_t> {
    std::vector<uint8_t> buffer(100);
    co_return co_await ends.stream->ReadAsync(buffer);
  });
  ASSERT_TRUE(read.Wait(20s));
  EXPECT_TRUE(read.IsFaulted());
  EXPECT_THROW(read.Result(), SocketException);
}

}  // namespace
}  // namespace tarvex::transport
