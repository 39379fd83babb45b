/*
 * Exercises the listener over real loopback sockets: binding, repeated and failed Listen calls,
 * accepting both address families, and stopping with and without an accept in progress. The tests
 * let the system choose ports through 0 or -1 and use the number Listen returns, so they do not
 * depend on a fixed port being free. The fixture's thread pool runs the coroutines while the test
 * thread waits for their results.
 */
#include "transport/tcp/tcp_server_transport.h"

#include <gtest/gtest.h>

#include <asio/read.hpp>
#include <asio/thread_pool.hpp>
#include <asio/write.hpp>

#include "foundation/errors/cause_code.h"
#include "foundation/logging/testing/log_test_fixture.h"
#include "foundation/testing/run_blocking.h"
#include "transport/common/transport_exceptions.h"
#include "transport/tcp/socket_error_to_cause.h"
#include "transport/tcp/tcp_connection_transport.h"

namespace tarvex::transport {

using foundation::RunBlocking;
namespace {

using asio::ip::tcp;

class TcpServerTransportTest : public foundation::LogFixture {
 protected:
  asio::any_io_executor Executor() { return pool_.get_executor(); }
  asio::thread_pool pool_{2};
};

TEST_F(TcpServerTransportTest, ListenBindsAnEphemeralPortOnceAndStopKeepsIt) {
  TcpServerTransport server(Executor());
  const int32_t port = server.Listen(-1);
  EXPECT_GT(port, 0);
  EXPECT_EQ(server.Port(), port);
  EXPECT_TRUE(server.IsListening());
  EXPECT_EQ(server.Listen(0), port);  // already listening: same port, no second listener
  server.Stop();
  EXPECT_FALSE(server.IsListening());
  EXPECT_EQ(server.Port(), port);
  // Stop has removed the listener, so the accept fails at once and does not wait for a client.
  EXPECT_THROW(RunBlocking(Executor(), server.AcceptAsync()), ConnectionClosedException);
}

TEST_F(TcpServerTransportTest, StopWithoutListenOnlyLogs) {
  foundation::Log::SetLevel(4);
  foundation::Log::SetCategoryMask(0x100);
  TcpServerTransport server(Executor());
  server.Stop();
  EXPECT_FALSE(server.IsListening());
  bool nothingToStop = false;
  // Stop also traces the port before this message, so the search covers all captured lines and not
  // a fixed position.
  for (const auto& text : sink_->Texts()) nothingToStop |= text.find("Nothing to stop") != std::string::npos;
  EXPECT_TRUE(nothingToStop);
}

TEST_F(TcpServerTransportTest, PortInUseFailsWithItsCauseAndCanBeRetried) {
  TcpServerTransport first(Executor());
  const int32_t port = first.Listen(0);
  TcpServerTransport second(Executor());
  try {
    second.Listen(port);
    FAIL() << "bound a port in use";
  } catch (const SocketException& e) {
    // The native error number is mapped to a cause code first, so the check does not depend on the
    // platform's numbering.
    EXPECT_EQ(SocketErrorToCause(e.SocketErrorCode()), foundation::CauseCode::kAddressInUse);
  }
  EXPECT_FALSE(second.IsListening());
  first.Stop();
  // The failed call recorded no listener, so the same object can bind the port once the first
  // server has released it.
  EXPECT_EQ(second.Listen(port), port);
}

TEST_F(TcpServerTransportTest, DualModeListenerAcceptsIPv4AndIPv6Clients) {
  TcpServerTransport server(Executor());
  const int32_t port = server.Listen(0);
  struct Case {
    const char* clientAddress;
    const char* reportedPeer;   // AcceptAsync: mapped prefix cut off
    const char* describedPeer;  // Describe: the plain text form
  };
  const Case cases[] = {{"127.0.0.1", "127.0.0.1", "::ffff:127.0.0.1"}, {"::1", "::1", "::1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clientAddress);
    tcp::socket client(pool_);
    // This blocking connect can finish before AcceptAsync runs, because the system completes it
    // and queues the connection on the listening socket.
    client.connect({asio::ip::make_address(c.clientAddress), static_cast<uint16_t>(port)});
    auto accepted = RunBlocking(Executor(), server.AcceptAsync());
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->Peer.Address.Host, c.reportedPeer);
    // The peer's port as the server sees it is the client's own local port, not the listening one.
    EXPECT_EQ(accepted->Peer.Address.Port, client.local_endpoint().port());
    EXPECT_EQ(accepted->Peer.Kind, transport_kind::kTcp);
    auto* connection = dynamic_cast<TcpConnectionTransport*>(accepted->Connection.get());
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_EQ(TcpConnectionTransport::Describe(connection->GetStream().get()).Address.Host, c.describedPeer);
    asio::ip::tcp::no_delay noDelay;
    connection->GetStream()->Socket().get_option(noDelay);
    EXPECT_TRUE(noDelay.value()) << "accepted sockets send small records at once";

    const uint8_t byte = 42;
    // One byte sent by the client and read through the accepted stream shows that the transport
    // holds the live socket, not just its address.
    asio::write(client, asio::buffer(&byte, 1));
    uint8_t received = 0;
    EXPECT_EQ(RunBlocking(Executor(), connection->GetStream()->ReadAsync({&received, 1})), 1u);
    EXPECT_EQ(received, byte);
  }
}

TEST_F(TcpServerTransportTest, StopEndsAPendingAccept) {
  TcpServerTransport server(Executor());
  server.Listen(0);
  // Started on the pool without waiting, so Stop may run before or after the accept begins. The
  // exception type differs between the two, ConnectionClosedException when no listener is left and
  // a socket error when the wait is cut off, so the test accepts either.
  auto pending = asio::co_spawn(Executor(), server.AcceptAsync(), asio::use_future);
  server.Stop();
  // Whether the accept had started or not, it ends with a failure instead of waiting forever.
  EXPECT_ANY_THROW(pending.get());
}

// Covers the mapped form, a plain IPv4 address, and an IPv6 address without the prefix, which must
// keep its text.
TEST(TcpServerTransportAddressTextTest, CutsOnlyTheMappedPrefix) {
  EXPECT_EQ(TcpServerTransport::AddressText(asio::ip::make_address("::ffff:10.1.2.3")), "10.1.2.3");
  EXPECT_EQ(TcpServerTransport::AddressText(asio::ip::make_address("10.1.2.3")), "10.1.2.3");
  EXPECT_EQ(TcpServerTransport::AddressText(asio::ip::make_address("fe80::1")), "fe80::1");
}

}  // namespace
}  // namespace tarvex::transport
