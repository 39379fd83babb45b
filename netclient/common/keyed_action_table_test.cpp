#include "netclient/common/keyed_action_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/errors/cause_code.h"
#include "netclient/errors/endpoint_exception.h"
#include "netclient/errors/net_client_exception.h"
#include "netclient/errors/net_client_strings.h"

namespace tarvex::netclient {
namespace {

// Records the kinds it was asked for; creates nothing.
class CountingTransportFactory : public transport::TransportFactory {
 public:
  std::shared_ptr<transport::Transport> Create(transport::TransportKind kind) override {
    kinds.push_back(kind);
    return nullptr;
  }
  std::vector<transport::TransportKind> kinds;
};

// The listening-side counterpart. It returns no listener, which the table simply hands on to the
// caller.
class CountingListeningFactory : public transport::ListeningTransportFactory {
 public:
  std::shared_ptr<transport::ListeningTransport> Create(transport::TransportKind kind) override {
    kinds.push_back(kind);
    return nullptr;
  }
  std::vector<transport::TransportKind> kinds;
};

// Counts calls only, since this factory is not given a kind.
class CountingTlsServerFactory : public transport::ServerRoleTlsTransportFactory {
 public:
  std::shared_ptr<transport::ServerRoleTlsTransport> Create() override {
    ++calls;
    return nullptr;
  }
  int calls = 0;
};

TEST(KeyedActionTableTest, InvokeCallsTheFactoryOfTheKindWithThatKind) {
  KeyedActionTable table;
  auto tcp = std::make_shared<CountingTransportFactory>();
  auto webSocket = std::make_shared<CountingTransportFactory>();
  table.AddPrimary(transport::transport_kind::kTcp, tcp);
  table.AddPrimary(transport::transport_kind::kWebSocket, webSocket);
  // The same factory object serves two kinds, so the kind it receives is the only way to see which
  // entry was used.
  table.AddPrimary(transport::transport_kind::kWebSocketTls, webSocket);

  EXPECT_EQ(table.InvokePrimary(transport::transport_kind::kTcp), nullptr);
  table.InvokePrimary(transport::transport_kind::kWebSocketTls);

  EXPECT_EQ(tcp->kinds, std::vector<transport::TransportKind>{3});
  // Only the TLS kind was asked for, so the shared factory must have seen 2 and nothing for its
  // other entry.
  EXPECT_EQ(webSocket->kinds, std::vector<transport::TransportKind>{2});
}

TEST(KeyedActionTableTest, SecondRegistrationOfAKindIsRefusedAndTheFirstStays) {
  KeyedActionTable table;
  auto first = std::make_shared<CountingTransportFactory>();
  auto second = std::make_shared<CountingTransportFactory>();
  table.AddPrimary(3, first);
  try {
    table.AddPrimary(3, second);
    // FAIL records the failure and returns from the test without going through the catch below, so
    // a missing exception is not mistaken for the expected one.
    FAIL() << "a second registration must be refused";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), NetClientStrings::Text14());
  }
  // The lookup after the refusal proves that the first factory is still the one registered and
  // that the second was never called.
  table.InvokePrimary(3);
  EXPECT_EQ(first->kinds.size(), 1u);
  EXPECT_TRUE(second->kinds.empty());

  auto listener = std::make_shared<CountingListeningFactory>();
  table.AddSecondary(3, listener);
  try {
    table.AddSecondary(3, std::make_shared<CountingListeningFactory>());
    FAIL() << "a second registration must be refused";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), NetClientStrings::Text16());
  }
  table.InvokeSecondary(3);
  EXPECT_EQ(listener->kinds, std::vector<transport::TransportKind>{3});
}

TEST(KeyedActionTableTest, EmptyFactoriesAreRefused) {
  KeyedActionTable table;
  EXPECT_THROW(table.AddPrimary(1, nullptr), std::invalid_argument);
  EXPECT_THROW(table.AddSecondary(3, nullptr), std::invalid_argument);
  // The refused empty factory left no entry behind, so the kind is still unknown and the lookup
  // throws instead of calling through a null pointer.
  EXPECT_THROW(table.InvokePrimary(1), EndpointException);
}

TEST(KeyedActionTableTest, UnknownKindsFailDifferentlyOnEachSide) {
  KeyedActionTable table;
  try {
    table.InvokePrimary(4);
    FAIL() << "an unknown connection kind must throw";
  } catch (const EndpointException& error) {
    EXPECT_EQ(error.HResult(), foundation::CauseCode::kEndpointKindUnsupported);
    // The number is checked as well as the constant, so a change to the constant's value would be
    // noticed. The cast makes the comparison with the unsigned literal one of equal types.
    EXPECT_EQ(static_cast<uint32_t>(error.HResult()), 0xC004C000u);
  }
  try {
    table.InvokeSecondary(4);
    FAIL() << "an unknown listening kind must throw";
  } catch (const EndpointException&) {
    FAIL() << "the server side throws the plain network-client exception";
  } catch (const NetClientException& error) {
    EXPECT_EQ(error.Message(), NetClientStrings::Text12());
    EXPECT_EQ(static_cast<uint32_t>(error.HResult()), 0x80131500u);
  }
}

TEST(KeyedActionTableTest, TlsServerSlotIsEmptyUntilSetAndKeepsTheLastFactory) {
  KeyedActionTable table;
  EXPECT_EQ(table.CreateTlsServer(), nullptr);

  auto first = std::make_shared<CountingTlsServerFactory>();
  auto last = std::make_shared<CountingTlsServerFactory>();
  table.SetTlsServerFactory(first);
  // Unlike the two maps, the slot accepts a second factory without an exception and the new one
  // takes over, which the call counts 0 and 1 confirm.
  table.SetTlsServerFactory(last);
  table.CreateTlsServer();

  EXPECT_EQ(first->calls, 0);
  EXPECT_EQ(last->calls, 1);
}

TEST(KeyedActionTableTest, InstanceIsOnePerProcess) {
  // Compares addresses only and registers nothing, so the shared table is left as it was.
  EXPECT_EQ(&KeyedActionTable::Instance(), &KeyedActionTable::Instance());
}

}  // namespace
}  // namespace tarvex::netclient
