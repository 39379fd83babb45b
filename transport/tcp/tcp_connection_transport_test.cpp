/*
 * Exercises the TCP transport over loopback sockets, with the name lookup or the connect step
 * swapped out where a failure or a silence must be made to order. Coroutines run on the fixture's
 * thread pool while the test thread waits for them and handles the peer's end directly. A connect
 * can finish before accept is called, because the kernel completes the handshake into the
 * listener's queue; so ConnectedTo returns first and the test accepts afterwards. A stream needed
 * after a close is fetched before it, since GetStream throws on a closed transport. Socket
 * failures are compared by the cause their number maps to, or in two timeout tests by the number
 * itself.
 */
#include "transport/tcp/tcp_connection_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "foundation/common/cancellation_source.h"
#include "foundation/common/operation_canceled_exception.h"
#include "foundation/errors/cause_code.h"
#include "foundation/testing/run_blocking.h"
#include "transport/common/socket_error_number.h"
#include "transport/common/transport_exceptions.h"
#include "transport/tcp/host_resolver.h"
#include "transport/tcp/socket_error_to_cause.h"

namespace tarvex::transport {

using foundation::RunBlocking;
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// A resolver that answers from a table and counts its calls, so no lookup leaves the machine.
class TableResolver final : public HostResolver {
 public:
  // A default-constructed error_code converts to false, so leaving out failure gives a resolver
  // that succeeds.
  explicit TableResolver(std::vector<asio::ip::address> answer, std::error_code failure = {})
      : answer_(std::move(answer)), failure_(failure) {}
  asio::awaitable<std::vector<asio::ip::address>> ResolveAsync(std::string) override {
    // The call is counted before the failure is thrown, so failed lookups count too. The counter
    // is atomic because the coroutine runs on a pool thread while the test thread reads it.
    ++calls;
    if (failure_) throw SocketException(SocketErrorNumber(failure_), failure_);
    co_return answer_;
  }
  std::atomic<int> calls{0};

 private:
  std::vector<asio::ip::address> answer_;
  std::error_code failure_;
};

// Objects local to a test are destroyed before the fixture, so sockets and acceptors built on
// pool_ go away while the pool still exists.
class TcpConnectionTransportTest : public ::testing::Test {
 protected:
  asio::any_io_executor Executor() { return pool_.get_executor(); }

  // A null resolver or step is handed on as null. Tests that need a made-up answer pass their own,
  // and those that need a short or a very long wait change the limit.
  std::shared_ptr<TcpConnector> Connector(std::shared_ptr<HostResolver> resolver = nullptr,
                                          std::chrono::milliseconds limit = 5s,
                                          TcpConnector::ConnectStep step = nullptr) {
    return std::make_shared<TcpConnector>(Executor(), std::move(resolver), limit, std::move(step));
  }

  // A listener on 127.0.0.1 only, port 0.
  std::unique_ptr<tcp::acceptor> ListenV4(int backlog = asio::socket_base::max_listen_connections) {
    // Binding to port 0 lets the kernel pick a free port, so callers must ask local_endpoint for
    // the real one.
    auto acceptor = std::make_unique<tcp::acceptor>(pool_);
    acceptor->open(tcp::v4());
    acceptor->bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor->listen(backlog);
    return acceptor;
  }

  // A transport connected to listener; the caller accepts the peer.
  std::shared_ptr<TcpConnectionTransport> ConnectedTo(tcp::acceptor& listener) {
    // The transport connects with its own fresh connector. The connection waits in the listener's
    // queue until the test accepts it, so each call needs a matching accept if later accepts are
    // to return the right peer.
    auto transport = std::make_shared<TcpConnectionTransport>(Connector());
    RunBlocking(Executor(), transport->ConnectAsync(transport_kind::kTcp, "127.0.0.1",
                                                    listener.local_endpoint().port(), {}));
    return transport;
  }

  // A port on 127.0.0.1 where nothing listens.
  int32_t ClosedPort() { return ListenV4()->local_endpoint().port(); }

  // Runs the action and translates the socket failure it must end with. Finishing without one
  // records a test failure and returns 0; an exception of another type is not caught here and goes
  // on to the test.
  int32_t CauseOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const SocketException& e) {
      return SocketErrorToCause(e.SocketErrorCode());
    }
    ADD_FAILURE() << "no socket failure";
    return 0;
  }

  // Two threads of its own let the pool go on with a coroutine while the test thread blocks on a
  // future or in a socket call.
  asio::thread_pool pool_{2};
};

TEST_F(TcpConnectionTransportTest, ConnectsAndCarriesBytesBothWays) {
  auto listener = ListenV4();
  const int32_t port = listener->local_endpoint().port();
  auto transport = std::make_shared<TcpConnectionTransport>(Connector());
  auto info = RunBlocking(Executor(), transport->ConnectAsync(transport_kind::kTcp, "127.0.0.1", port, {}));
  tcp::socket peer = listener->accept();

  EXPECT_EQ(info.Endpoint.Kind, transport_kind::kTcp);
  EXPECT_EQ(info.Endpoint.Address.Host, "::ffff:127.0.0.1");  // the plain form of the dual-mode peer
  EXPECT_EQ(info.Endpoint.Address.Port, port);
  EXPECT_FALSE(info.CertificateStatus.has_value());
  EXPECT_TRUE(transport->IsConnected());
  asio::ip::tcp::no_delay noDelay;
  // Reads the option back from the live socket, so the check covers what the connector really set
  // and not what it was asked for.
  transport->GetStream()->Socket().get_option(noDelay);
  EXPECT_TRUE(noDelay.value()) << "connecting sockets send small records at once";

  const std::vector<uint8_t> hello{1, 2, 3, 4, 5};
  RunBlocking(Executor(), transport->GetStream()->WriteBytesAsync(hello));
  std::vector<uint8_t> received(hello.size());
  asio::read(peer, asio::buffer(received));
  EXPECT_EQ(received, hello);

  asio::write(peer, asio::buffer(hello));
  std::vector<uint8_t> back(16);
  auto count = RunBlocking(Executor(), transport->GetStream()->ReadAsync(back));
  // One read may return fewer bytes than were written, so the buffer is cut to count and compared
  // with that much of hello. With all five bytes there, the 16-byte buffer shrinks to 5.
  back.resize(count);
  EXPECT_THAT(back, ::testing::ElementsAreArray(hello.data(), count));
}

// Each system call is handed all that is left of a write, so the writes below are taken partly by a peer
// that reads slowly and go on from wherever the kernel stopped, past 64 buffers and past 64 KiB at a time.
TEST_F(TcpConnectionTransportTest, LargeGatheredWritesArriveWholeAndInOrder) {
  auto listener = ListenV4();
  auto transport = ConnectedTo(*listener);
  tcp::socket peer = listener->accept();
  std::vector<std::vector<uint8_t>> pieces;
  std::vector<asio::const_buffer> buffers;
  std::vector<uint8_t> expected;
  for (std::size_t i = 0; i < 100; ++i) {
    // The sizes run from 1 to at most 65547 bytes in a scrambled order: piece 0 has 1 byte, piece
    // 1 has 7920, and piece 9 has 71271 % 65547 + 1 = 5725. Tiny and large buffers so stand side
    // by side in one write.
    std::vector<uint8_t> piece((i * 7919) % 65547 + 1);
    // Each piece's bytes start from its offset in the whole, so pieces that are swapped, dropped
    // or repeated tend to show. Piece 1 starts at offset 1 and holds 1, 32, 63 and so on, wrapping
    // at 256.
    for (auto& b : piece) b = static_cast<uint8_t>(expected.size() + (&b - piece.data()) * 31);
    expected.insert(expected.end(), piece.begin(), piece.end());
    pieces.push_back(std::move(piece));
  }
  // The buffers only point at the bytes in pieces, which must therefore stay unchanged through
  // both rounds.
  for (const auto& piece : pieces) buffers.emplace_back(piece.data(), piece.size());
  // Both rounds share one connection. The reader takes exactly expected.size() bytes in each, so
  // the second round starts with nothing left over from the first.
  for (const bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "blocking" : "awaited");
    // The reader needs a thread of its own: the test thread is held inside the write, which may be
    // unable to finish until someone empties the socket.
    auto received = std::async(std::launch::async, [&] {
      std::vector<uint8_t> all(expected.size());
      for (std::size_t at = 0; at < all.size();) {
        std::this_thread::sleep_for(100us);  // slower than the writer: its system calls are taken in part
        // The cap of 20000 bytes keeps each read small, and the min keeps the last one inside the
        // vector. If 5000 bytes are left, 5000 are asked for.
        at += peer.read_some(asio::buffer(all.data() + at, std::min<std::size_t>(all.size() - at, 20000)));
      }
      return all;
    });
    if (blocking) {
      transport->GetStream()->Write(buffers);
    } else {
      RunBlocking(Executor(), transport->GetStream()->WriteAsync(buffers));
    }
    EXPECT_TRUE(received.get() == expected);
  }
}

// Address texts give an IPv6 host in brackets; the system resolver answers the literal without a lookup and
// refuses anything else in brackets at once.
TEST_F(TcpConnectionTransportTest, SystemResolverTakesABracketedIpv6Literal) {
  SystemHostResolver resolver(Executor());
  const struct {
    const char* host;
    const char* address;  // none: refused as host not found
  } cases[] = {
      {"[::1]", "::1"},
      {"[2001:db8::7]", "2001:db8::7"},
      {"::1", "::1"},
      {"127.0.0.1", "127.0.0.1"},
      {"[127.0.0.1]", nullptr},
      {"[::1", nullptr},
      {"[]", nullptr},
      {"[not-a-literal]", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    if (c.address) {
      // A literal must come back as exactly one address, with its brackets gone.
      EXPECT_EQ(RunBlocking(Executor(), resolver.ResolveAsync(c.host)),
                std::vector{asio::ip::make_address(c.address)});
    } else {
      // The expected cause is worked out through the same mapping as the actual one, so the case
      // asks only that the refusal counts as host not found.
      EXPECT_EQ(CauseOf([&] { RunBlocking(Executor(), resolver.ResolveAsync(c.host)); }),
                SocketErrorToCause(SocketErrorNumber(asio::error::host_not_found)));
    }
  }
}

TEST_F(TcpConnectionTransportTest, ConnectsToABracketedIpv6LoopbackWhereTheHostHasOne) {
  tcp::acceptor listener(pool_);
  asio::error_code error;
  // Opening and binding report through an error code, so a host without IPv6 skips the test
  // instead of failing it with an exception.
  listener.open(tcp::v6(), error);
  if (!error) listener.bind({asio::ip::make_address("::1"), 0}, error);
  if (error) GTEST_SKIP() << "no IPv6 loopback on this host: " << error.message();
  listener.listen();
  auto transport = std::make_shared<TcpConnectionTransport>(Connector());
  auto info = RunBlocking(Executor(), transport->ConnectAsync(transport_kind::kTcp, "[::1]",
                                                              listener.local_endpoint().port(), {}));
  // A real IPv6 peer is reported without the ::ffff: prefix that an IPv4 peer gets, and without
  // the brackets of the host text.
  EXPECT_EQ(info.Endpoint.Address.Host, "::1");
  EXPECT_TRUE(transport->IsConnected());
}

TEST_F(TcpConnectionTransportTest, WrongKindFailsBeforeAnyResolution) {
  // The resolver would answer with a usable address, so a count of 0 shows that the kind was
  // refused before the connector was asked for anything.
  auto resolver = std::make_shared<TableResolver>(std::vector{asio::ip::make_address("127.0.0.1")});
  auto transport = std::make_shared<TcpConnectionTransport>(Connector(resolver));
  EXPECT_THROW(RunBlocking(Executor(), transport->ConnectAsync(transport_kind::kTls, "127.0.0.1", 1, {})),
               WrongTransportKindException);
  EXPECT_EQ(resolver->calls.load(), 0);
}

TEST_F(TcpConnectionTransportTest, SocketFailuresReachTheCallerAsTheirCauses) {
  using foundation::CauseCode;
  // The acceptor inside ClosedPort is a temporary that is gone when the call returns, so the port
  // was free a moment ago and a connect to it is refused.
  const int32_t closedPort = ClosedPort();
  struct Case {
    const char* name;
    std::shared_ptr<TcpConnector> connector;
    int32_t expectedCause;
  };
  auto failingStep = [](int error) {
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // error is thus thrown when the step is awaited, as a real connect would do it, and not when
    // the step is called.
    return [error](tcp::socket&, tcp::endpoint) -> asio::awaitable<void> {
      throw std::system_error(error, std::system_category());
      co_return;
    };
  };
  // The two unreachable cases need a lookup that succeeds, so that the connector gets as far as
  // the step that fails.
  auto loopback = std::make_shared<TableResolver>(std::vector{asio::ip::make_address("127.0.0.1")});
  const Case cases[] = {
      {"refused by a closed port", Connector(), CauseCode::kConnectionRefused},
      {"unknown host",
       Connector(
           std::make_shared<TableResolver>(std::vector<asio::ip::address>{}, asio::error::host_not_found)),
       CauseCode::kHostNotFound},
      {"temporary name failure",
       Connector(std::make_shared<TableResolver>(std::vector<asio::ip::address>{},
                                                 asio::error::host_not_found_try_again)),
       CauseCode::kHostNotFound},
      {"network unreachable", Connector(loopback, 5s, failingStep(ENETUNREACH)),
       CauseCode::kNetworkUnreachable},
      {"host unreachable", Connector(loopback, 5s, failingStep(EHOSTUNREACH)),
       CauseCode::kNetworkUnreachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<TcpConnectionTransport>(c.connector);
    EXPECT_EQ(CauseOf([&] {
                RunBlocking(Executor(),
                            transport->ConnectAsync(transport_kind::kTcp, "127.0.0.1", closedPort, {}));
              }),
              c.expectedCause);
  }
}

TEST_F(TcpConnectionTransportTest, TriesTheNextAddressWhenOneRefuses) {
  auto listener = ListenV4();  // IPv4 only: ::1 refuses
  // The order matters: ::1 has to come first for the refusal to happen before the address that
  // works. The host reported below then shows which of the two was reached.
  auto resolver = std::make_shared<TableResolver>(
      std::vector{asio::ip::make_address("::1"), asio::ip::make_address("127.0.0.1")});
  auto transport = std::make_shared<TcpConnectionTransport>(Connector(resolver));
  auto info = RunBlocking(Executor(), transport->ConnectAsync(transport_kind::kTcp, "server.test",
                                                              listener->local_endpoint().port(), {}));
  EXPECT_EQ(info.Endpoint.Address.Host, "::ffff:127.0.0.1");
}

TEST_F(TcpConnectionTransportTest, ConnectLimitCancelsThePendingConnectAndClosesItsSocket) {
  // A peer that never answers: the connect step waits far beyond the limit unless it is cancelled.
  std::atomic<bool> cancelled{false};
  auto executor = Executor();
  auto silentPeer = [&cancelled, executor](tcp::socket&, tcp::endpoint) -> asio::awaitable<void> {
    // The timer stands in for the network. Its hour is far beyond the 50 ms limit, so only a
    // cancellation can end the wait in time.
    asio::steady_timer never(executor, 1h);
    // With as_tuple the cancellation arrives as a value and not as an exception, which lets the
    // step record it before it fails.
    auto [error] = co_await never.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    cancelled = error == asio::error::operation_aborted;
    throw std::system_error(error);
  };
  auto loopback = std::make_shared<TableResolver>(std::vector{asio::ip::make_address("127.0.0.1")});
  auto transport = std::make_shared<TcpConnectionTransport>(Connector(loopback, 50ms, silentPeer));
  // Fetched before the connect so that the same client can be inspected once the attempt has
  // failed.
  auto client = transport->GetStream();
  // An expired limit reaches the caller as a socket failure with the cause of an unreachable
  // network, not as a cancelled operation.
  EXPECT_EQ(
      CauseOf([&] { RunBlocking(Executor(), transport->ConnectAsync(transport_kind::kTcp, "h", 1, {})); }),
      foundation::CauseCode::kNetworkUnreachable);
  EXPECT_TRUE(cancelled.load());
  EXPECT_FALSE(client->Socket().is_open());
  // A failed connect does not close the transport, so IsConnected answers false here and does not
  // throw.
  EXPECT_FALSE(transport->IsConnected());
}

TEST_F(TcpConnectionTransportTest, SilentNameResolutionCostsTheCallersTimeLimit) {
  class SilentResolver final : public HostResolver {
   public:
    explicit SilentResolver(asio::any_io_executor executor) : executor_(std::move(executor)) {}
    asio::awaitable<std::vector<asio::ip::address>> ResolveAsync(std::string) override {
      asio::steady_timer never(executor_, 1h);
      co_await never.async_wait(asio::use_awaitable);
      co_return std::vector<asio::ip::address>{};
    }

   private:
    asio::any_io_executor executor_;
  };
  // The connector's own limit is set to an hour, the same as the resolver's wait, so only the
  // TimeLimit in the options can end the attempt early. This also shows that the limit covers the
  // lookup and not just the connect.
  auto transport = std::make_shared<TcpConnectionTransport>(
      Connector(std::make_shared<SilentResolver>(Executor()), 1h));
  ConnectOptions options;
  options.TimeLimit = 100ms;
  // A future is used so that the wait has a bound: if the limit were ignored, the test would fail
  // after 10 s and not hang for an hour.
  auto attempt = asio::co_spawn(Executor(), transport->ConnectAsync(transport_kind::kTcp, "silent.test", 1, options),
                                asio::use_future);
  ASSERT_EQ(attempt.wait_for(10s), std::future_status::ready);
  try {
    attempt.get();
    ADD_FAILURE() << "resolved a silent name";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.SocketErrorCode(), 10060);
  }
}

TEST_F(TcpConnectionTransportTest, ConnectToAFullAcceptQueueTimesOutAtTheShortenedLimit) {
  auto listener = ListenV4(0);
  const auto endpoint = listener->local_endpoint();
  // Fill the accept queue until a connect no longer completes: the kernel then drops further connection
  // requests, so the next connect hangs.
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    // The filler sockets are non-blocking, so connect returns at once and poll tells whether the
    // handshake was completed.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, endpoint.data(), endpoint.size());
    fillers.push_back(fd);
    pollfd waiting{fd, POLLOUT, 0};
    // A poll result of 0 means that the connect was still pending after 500 ms, so the queue is
    // full and the loop can stop. Eight attempts are the upper bound.
    if (::poll(&waiting, 1, 500) == 0) break;
  }
  auto transport = std::make_shared<TcpConnectionTransport>(Connector(nullptr, 300ms));
  const auto started = std::chrono::steady_clock::now();
  try {
    RunBlocking(Executor(), transport->ConnectAsync(transport_kind::kTcp, "127.0.0.1", endpoint.port(), {}));
    ADD_FAILURE() << "connected through a full accept queue";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.SocketErrorCode(), 10060);
  }
  // The bound is loose on purpose of a busy machine: the limit is 300 ms, and 5 s still tells it
  // from the kernel's much longer connect timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(transport->GetStream()->Socket().is_open());
  // The fillers are plain descriptors that no object owns, so they are closed by hand.
  for (int fd : fillers) ::close(fd);
}

TEST_F(TcpConnectionTransportTest, CloseAndDisposeFollowTheirChecks) {
  auto transport = std::make_shared<TcpConnectionTransport>(Connector());
  transport->Close();
  EXPECT_THROW(transport->Close(), ConnectionClosedException);
  EXPECT_THROW(transport->GetStream(), ConnectionClosedException);
  EXPECT_THROW(transport->IsConnected(), ConnectionClosedException);
  EXPECT_THROW(RunBlocking(Executor(), transport->ConnectAsync(transport_kind::kTcp, "127.0.0.1", 1, {})),
               ConnectionClosedException);
  transport->Close(false);  // the interface's close tolerates a closed transport
  transport->Dispose();
  transport->Dispose();
  // The transport is now both closed and disposed. The disposed flag is tested first, so the
  // exception changes from ConnectionClosedException to ObjectDisposedException.
  EXPECT_THROW(transport->Close(), ObjectDisposedException);
  EXPECT_THROW(transport->GetStream(), ObjectDisposedException);
  transport->Close(true);
}

TEST_F(TcpConnectionTransportTest, CloseEndsAReadPendingOnAnotherThread) {
  auto listener = ListenV4();
  auto transport = ConnectedTo(*listener);
  tcp::socket peer = listener->accept();
  auto stream = transport->GetStream();
  std::vector<uint8_t> buffer(64);
  // Nothing waits for the read to reach the socket, so Close may come before or after it. Both
  // orders must give 0, because a read begun on a closed stream returns 0 as well.
  auto pending = asio::co_spawn(Executor(), stream->ReadAsync(buffer), asio::use_future);
  transport->Close();
  EXPECT_EQ(pending.get(), 0u);
}

// Reads from the peer's side until the connection ends; the error says how it ended.
asio::error_code PeerEnding(tcp::socket& peer) {
  // Bytes that still arrive are read and dropped. The loop ends on eof after an orderly end and on
  // connection_reset after a reset.
  std::vector<uint8_t> buffer(64);
  asio::error_code error;
  while (!error) peer.read_some(asio::buffer(buffer), error);
  return error;
}

TEST_F(TcpConnectionTransportTest, GracefulCloseEndsWithFinAndAbortiveCloseWithReset) {
  struct Case {
    const char* name;
    bool abortive;
    bool readPending;
    asio::error_code peerSees;
  };
  const Case cases[] = {
      {"graceful, idle", false, false, asio::error::eof},
      {"graceful, read pending", false, true, asio::error::eof},
      {"abortive, idle", true, false, asio::error::connection_reset},
      {"abortive, read pending", true, true, asio::error::connection_reset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto listener = ListenV4();
    auto transport = ConnectedTo(*listener);
    tcp::socket peer = listener->accept();
    auto stream = transport->GetStream();
    std::vector<uint8_t> buffer(64);
    // Stays without a state in the idle cases, where calling get on it would be an error; hence
    // the second test of readPending.
    std::future<size_t> pending;
    if (c.readPending) {
      pending = asio::co_spawn(Executor(), stream->ReadAsync(buffer), asio::use_future);
      std::this_thread::sleep_for(20ms);  // let the read reach the socket
    }
    transport->Close(c.abortive);
    // The local read ends with 0 even when the close is abortive; only the peer sees the
    // difference. Waiting for it here also makes sure that nothing is pending when the descriptor
    // is checked.
    if (c.readPending) EXPECT_EQ(pending.get(), 0u);
    EXPECT_EQ(PeerEnding(peer), c.peerSees);
    EXPECT_FALSE(stream->HoldsDescriptor()) << "a closed stream with nothing pending keeps no descriptor";
  }
}

TEST_F(TcpConnectionTransportTest, ClosedStreamReleasesItsDescriptorWhenTheLastOperationEnds) {
  auto listener = ListenV4();
  auto transport = ConnectedTo(*listener);
  tcp::socket peer = listener->accept();
  auto stream = transport->GetStream();
  // Many closed transports whose streams are still owned elsewhere must not pile up descriptors.
  std::vector<std::shared_ptr<SocketStream>> kept;
  // Each round accepts its own connection right away. The first peer was accepted before the loop,
  // so the queue holds only the connection just made.
  for (int i = 0; i < 50; ++i) {
    auto other = ConnectedTo(*listener);
    listener->accept().close();
    kept.push_back(other->GetStream());
    other->Close(false);
  }
  for (const auto& s : kept) EXPECT_FALSE(s->HoldsDescriptor());
  transport->Close(false);
  std::vector<uint8_t> buffer(8);
  // On a closed stream a read reports the end with 0, while a write throws because its bytes
  // cannot be delivered.
  EXPECT_EQ(RunBlocking(Executor(), stream->ReadAsync(buffer)), 0u);
  EXPECT_THROW(RunBlocking(Executor(), stream->WriteBytesAsync(buffer)), SocketException);
}

TEST_F(TcpConnectionTransportTest, ReadsUnderOneTokenAndThenAnotherCancelOnlyUnderTheirOwn) {
  auto listener = ListenV4();
  auto transport = ConnectedTo(*listener);
  tcp::socket peer = listener->accept();
  auto stream = transport->GetStream();
  std::vector<uint8_t> buffer(64);
  const uint8_t byte = 3;
  foundation::CancellationSource first;
  for (int i = 0; i < 3; ++i) {  // the receive loop's pattern: one token, read after read
    asio::write(peer, asio::buffer(&byte, 1));
    EXPECT_EQ(RunBlocking(Executor(), stream->ReadAsync(buffer, first.Token())), 1u);
  }
  // From here the stream must follow the second token, although the first was used for three reads
  // and has not been cancelled yet.
  foundation::CancellationSource second;
  auto pending = asio::co_spawn(Executor(), stream->ReadAsync(buffer, second.Token()), asio::use_future);
  first.Cancel();  // the token the stream registered before: must not end a read under another
  // A timeout is the wanted result: the read is still waiting 100 ms after the wrong token was
  // cancelled.
  EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
  second.Cancel();
  EXPECT_THROW(pending.get(), foundation::OperationCanceledException);
  // A token that is cancelled before the read begins ends it too, so a caller need not test the
  // token first.
  EXPECT_THROW(RunBlocking(Executor(), stream->ReadAsync(buffer, second.Token())),
               foundation::OperationCanceledException);
  asio::write(peer, asio::buffer(&byte, 1));
  // The read without a token gets the one byte, so neither cancelled read has closed the stream or
  // left anything behind that ends later reads.
  EXPECT_EQ(RunBlocking(Executor(), stream->ReadAsync(buffer)), 1u);
}

TEST_F(TcpConnectionTransportTest, CancelledTokenEndsAPendingRead) {
  auto listener = ListenV4();
  auto transport = ConnectedTo(*listener);
  tcp::socket peer = listener->accept();
  foundation::CancellationSource source;
  std::vector<uint8_t> buffer(64);
  auto pending =
      asio::co_spawn(Executor(), transport->GetStream()->ReadAsync(buffer, source.Token()), asio::use_future);
  // The read may not have started yet. A token cancelled beforehand gives the same exception, so
  // the result does not depend on which comes first.
  source.Cancel();
  EXPECT_THROW(pending.get(), foundation::OperationCanceledException);
  // The stream stays usable after a cancelled read.
  const uint8_t byte = 7;
  asio::write(peer, asio::buffer(&byte, 1));
  EXPECT_EQ(RunBlocking(Executor(), transport->GetStream()->ReadAsync(buffer)), 1u);
}

}  // namespace
}  // namespace tarvex::transport

namespace tarvex::transport {
namespace {

TEST_F(TcpConnectionTransportTest, AttachReleasesTheClientTheConstructorMade) {
  auto listener = ListenV4();
  // This end is never read or written, but it must stay in scope: its destruction would end the
  // connection under the accepted stream.
  tcp::socket client(pool_);
  client.connect(listener->local_endpoint());
  auto accepted = std::make_shared<SocketStream>(listener->accept(), true);

  auto transport = std::make_shared<TcpConnectionTransport>(Connector());
  // Taken before Attach, because GetStream returns the attached client afterwards and the first
  // one could no longer be reached.
  auto ownClient = transport->GetStream();
  transport->Attach(accepted);
  EXPECT_TRUE(ownClient->IsClosed());
  EXPECT_EQ(transport->GetStream(), accepted);
  EXPECT_TRUE(transport->IsConnected());

  auto unconnected = std::make_shared<SocketStream>(SocketStream::OpenDualModeSocket(Executor()), false);
  // The refusal comes before the exchange, so the accepted client is still the one that the Close
  // below ends.
  EXPECT_THROW(transport->Attach(unconnected), NotConnectedException);
  transport->Close();
  // Attach looks at the client before it looks at closed_, so the closed client decides which
  // exception is thrown, not the closed transport.
  EXPECT_THROW(transport->Attach(accepted), NotConnectedException);  // closed by Close: no longer connected
}

}  // namespace
}  // namespace tarvex::transport
