/*
 * Checks that the TCP connection and server transports each register a factory on their own side
 * of a table, and that each factory creates an object for the TCP kind but answers another kind
 * with null. Both Register calls fill one FakeTable, and the rest of the test reads the factories
 * back out of its two maps.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "transport/tcp/tcp_connection_transport.h"
#include "transport/tcp/tcp_server_transport.h"

namespace tarvex::transport {
namespace {

// Stands in for the process-wide factory table, with its refusal of a second registration.
struct FakeTable {
  void AddPrimary(TransportKind kind, std::shared_ptr<TransportFactory> factory) {
    // emplace leaves an existing entry alone and reports false, so a second factory for a kind
    // throws and the first one stays in place.
    if (!primary.emplace(kind, std::move(factory)).second) throw std::invalid_argument("registered");
  }
  void AddSecondary(TransportKind kind, std::shared_ptr<ListeningTransportFactory> factory) {
    if (!secondary.emplace(kind, std::move(factory)).second) throw std::invalid_argument("registered");
  }
  std::map<TransportKind, std::shared_ptr<TransportFactory>> primary;
  std::map<TransportKind, std::shared_ptr<ListeningTransportFactory>> secondary;
};

TEST(TcpRegistrationTest, RegistersBothSidesUnderKind3AndServesOnlyThatKind) {
  FakeTable table;
  TcpConnectionTransport::Register(table);
  TcpServerTransport::Register(table);
  EXPECT_THROW(TcpConnectionTransport::Register(table), std::invalid_argument);

  // The count is asserted before operator[] is used, since operator[] would insert a null factory
  // for an absent kind and the call through it would crash.
  ASSERT_EQ(table.primary.count(transport_kind::kTcp), 1u);
  auto connection = table.primary[transport_kind::kTcp]->Create(transport_kind::kTcp);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->Kind(), transport_kind::kTcp);
  EXPECT_EQ(table.primary[transport_kind::kTcp]->Create(transport_kind::kTls), nullptr);

  ASSERT_EQ(table.secondary.count(transport_kind::kTcp), 1u);
  auto listener = table.secondary[transport_kind::kTcp]->Create(transport_kind::kTcp);
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(listener->Kind(), transport_kind::kTcp);
  EXPECT_FALSE(listener->IsListening());
  EXPECT_EQ(table.secondary[transport_kind::kTcp]->Create(1), nullptr);
}

}  // namespace
}  // namespace tarvex::transport
