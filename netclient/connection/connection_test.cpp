/*
 * Checks how a connection gets its owner, starts and ends, using an owner that records the calls
 * it receives. The tests build a session request, pass it to the factory or straight to
 * Connection::Create, and then read the recorded calls and the codes raised through Closed. Except
 * in the ended-session test, the requests carry a null session, so no transport or handshake takes
 * part and the results come from the connection, the factory and the owner alone.
 */
#include "netclient/connection/connection.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "netclient/connection/connection_factory.h"
#include "netclient/connection/session_manager.h"
#include "netclient/protocol/security_channel_handler.h"
#include "netclient/connection/session_request.h"

namespace tarvex::netclient {
namespace {

// Records Bind, Close and Send so a test can count them and check their order. Send expects an int
// in the std::any; another type makes any_cast throw std::bad_any_cast.
class Owner final : public SessionOwner {
 public:
  void Bind(Connection& connection) override {
    // Counted before the throw, so a failed bind still shows as one attempt.
    ++binds;
    if (failBind) throw std::runtime_error("bind failed");
  }
  void Close(int32_t code) override { closes.push_back(code); }
  bool Send(const std::any& item) override {
    sent.push_back(std::any_cast<int>(item));
    return true;
  }

  bool failBind = false;
  int binds = 0;
  std::vector<int32_t> closes;
  std::vector<int> sent;
};

// The session is null, so a connection made from this request depends on its owner alone;
// hostOpened is the value HostOpened() later answers.
SessionRequest Request(bool hostOpened) {
  return SessionRequest(ConnectionDescriptor{"hst2", "127.0.0.1", "entry|key", {}}, nullptr, hostOpened);
}

TEST(ConnectionTest, TheFactoryBindsTheRegisteredOwnerAndKeepsWhoOpenedTheConnection) {
  ConnectionFactory factory;
  const auto hostRequest = Request(true);
  EXPECT_FALSE(factory.Create(std::any{}, hostRequest)) << "no owner factory";
  // A registered factory that answers null must give the same result as no factory at all: no
  // connection, and no exception.
  factory.SetOwnerFactory([](const SessionRequest&) { return nullptr; });
  EXPECT_FALSE(factory.Create(std::any{}, hostRequest)) << "the owner factory made none";

  auto owner = std::make_shared<Owner>();
  factory.SetOwnerFactory([owner](const SessionRequest&) { return owner; });
  for (const bool hostOpened : {true, false}) {
    const auto request = Request(hostOpened);
    auto connection = factory.Create(std::any{}, request);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->HostOpened(), hostOpened);
    EXPECT_EQ(connection->Kind(), "hst2");
    EXPECT_EQ(connection->Descriptor().RouteText, "entry|key");
    EXPECT_EQ(connection->Session(), owner);
  }
  // One request may be used for several connections; the id belongs to the connection, so these
  // two must differ.
  const auto a = factory.Create(std::any{}, hostRequest);
  const auto b = factory.Create(std::any{}, hostRequest);
  EXPECT_NE(a->Id(), b->Id());
}

TEST(ConnectionTest, ASessionFactoryServesItsKindOnlyForARequestAHandlerAccepted) {
  ConnectionFactory factory;
  auto remote = std::make_shared<Owner>();
  auto viewer = std::make_shared<Owner>();
  factory.SetOwnerFactory([remote](const SessionRequest&) { return remote; });
  int asked = 0;
  factory.Sessions().Add("brd4", [&asked, viewer](const SessionRequest& request) -> std::shared_ptr<SessionOwner> {
    ++asked;
    return request.HostOpened() ? viewer : nullptr;
  });
  // Create's first argument tells whether a handler accepted the request. An int is enough here,
  // because the cases compare a filled std::any with an empty one.
  const std::any hub = 1;
  struct Case {
    const char* kind;
    bool hostOpened;
    bool throughHub;
    std::shared_ptr<Owner> expected;  // null: no connection
  };
  const Case cases[] = {
      {"brd4", true, true, viewer},
      {"brd4", false, true, nullptr},  // the factory refuses it
      {"brd4", true, false, nullptr},  // no handler accepted it: the factory is not asked
      {"hst2", true, true, remote},
      {"hst2", true, false, remote},
  };
  // The first two rows reach the brd4 factory, which accepts one and refuses the other. The third
  // stops before it, and the hst2 rows go to the general owner factory, with or without the hub.
  // That makes asked 2 after five rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.hostOpened ? " host-opened" : " accepted") + (c.throughHub ? " hub" : ""));
    const SessionRequest request(ConnectionDescriptor{c.kind, "", "entry|brd4", {}}, nullptr, c.hostOpened);
    auto connection = factory.Create(c.throughHub ? hub : std::any{}, request);
    // A refused brd4 request must not fall back to the general owner factory, which would have
    // supplied remote.
    if (!c.expected) {
      EXPECT_FALSE(connection);
      continue;
    }
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->Session(), c.expected);
  }
  EXPECT_EQ(asked, 2);

  // A handler registered again for the kind keeps the factory; removing the factory hands the kind back.
  factory.SetOwnerFactory([remote](const SessionRequest&) { return remote; });
  EXPECT_TRUE(factory.Sessions().Has("brd4"));
  factory.Sessions().Remove("brd4");
  const SessionRequest request(ConnectionDescriptor{"brd4", "", "", {}}, nullptr, true);
  // The same kind with an empty first argument gave no connection in the third row; with its
  // session factory gone it gets the general owner.
  EXPECT_EQ(factory.Create(std::any{}, request)->Session(), remote);
}

TEST(ConnectionTest, StartBindsOnceAndAFailedBindClosesTheConnectionOnce) {
  for (const bool failBind : {false, true}) {
    SCOPED_TRACE(failBind ? "bind fails" : "bind works");
    auto owner = std::make_shared<Owner>();
    owner->failBind = failBind;
    auto connection = Connection::Create(Request(true), owner);
    std::vector<int32_t> closed;
    // Subscribed before Start, because a failing bind closes the connection inside Start and the
    // code would otherwise be missed.
    connection->Closed.Subscribe([&](Connection&, int32_t code) { closed.push_back(code); });
    if (failBind) {
      EXPECT_THROW(connection->Start(), std::runtime_error);
    } else {
      connection->Start();
    }
    // A second Start does nothing in both cases: after a good bind it does not bind again, and
    // after a failed one it neither retries nor throws.
    connection->Start();
    EXPECT_EQ(owner->binds, 1);
    EXPECT_EQ(connection->IsClosed(), failBind);
    connection->Close(0x1234);
    connection->Close(0x5678);
    // The first close code wins. With a failed bind, Start has already closed with 0x80004005
    // (negative as an int32_t), so 0x1234 and 0x5678 are both ignored; otherwise 0x1234 is kept
    // and 0x5678 ignored.
    const int32_t first = failBind ? static_cast<int32_t>(0x80004005u) : 0x1234;
    EXPECT_EQ(owner->closes, std::vector<int32_t>{first});
    EXPECT_EQ(closed, std::vector<int32_t>{first});
  }
}

TEST(ConnectionTest, ASessionThatEndedBeforeItsConnectionWasMadeCountsAsClosedAndTheLaterEndIsNotRaised) {
  // Its end was raised before anyone could follow it: without this the connection would wait for it forever.
  auto manager = SessionManager::Create(false, std::make_shared<SecurityChannelHandler>(), true, true);
  auto connection =
      Connection::Create(SessionRequest(ConnectionDescriptor{"hst2", "", "", {}}, manager, true), nullptr);
  EXPECT_TRUE(connection->IsClosed());
  int closed = 0;
  connection->Closed.Subscribe([&](Connection&, int32_t) { ++closed; });
  // The connection already counts as closed, so this call must not reach the subscriber.
  connection->Close(5);
  EXPECT_EQ(closed, 0);
}

TEST(ConnectionTest, RequestOperationsGoToTheOwner) {
  auto owner = std::make_shared<Owner>();
  auto connection = Connection::Create(Request(true), owner);
  EXPECT_TRUE(connection->Send(std::any(7)));
  // Owner does not override Invoke, so false is the answer of the SessionOwner base.
  EXPECT_FALSE(connection->Invoke(1, true, false, {}, {}));
  EXPECT_EQ(owner->sent, std::vector<int>{7});
  // Without an owner the operations answer false or empty values instead of failing.
  auto bare = Connection::Create(Request(true), nullptr);
  EXPECT_FALSE(bare->Send(std::any(7)));
  EXPECT_TRUE(bare->Descriptions().empty());
  EXPECT_TRUE(bare->Protocol().PeerName.empty());
}

}  // namespace
}  // namespace tarvex::netclient
