// The message server's connection over a session manager, without a network: each session manager event
// reaches the message server's event that the relay table names, the relays go away with the connection, and
// the calls by role reach the session manager.
#include "messaging/server/session_manager_connection.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/platform/ios_platform_info.h"
#include "netclient/connection/role_names.h"
#include "netclient/protocol/record_sender.h"
#include "netclient/protocol/security_channel_handler.h"

namespace tarvex::messaging {
namespace {

using netclient::SessionManager;

// Puts the process-wide setup in place that the tests lean on: the platform information, and the
// factory from which CreateOutgoing takes its channel handler.
class ChannelHandlerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    foundation::IosPlatformInfo::Install();
    // Has to be set before a test calls CreateOutgoing. The factory makes a new handler per call,
    // so session managers of different tests share none.
    SessionManager::SetChannelHandlerFactory([] { return std::make_shared<netclient::SecurityChannelHandler>(); });
  }
};
// The registration runs as the initializer of a namespace-scope constant, so it is done before
// main starts the tests. Googletest takes ownership of the environment and deletes it; the pointer
// must not be deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ChannelHandlerEnvironment);

// Turns an exception pointer into text by rethrowing it and catching it as std::exception. A null
// pointer gives "none"; an exception of a type not derived from std::exception would leave this
// function.
std::string What(const std::exception_ptr& error) {
  try {
    // Rethrowing a null exception pointer is undefined, hence the test first; null then falls
    // through to the return below.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "none";
}

// Every event of a connection, as one line each.
struct Recorder {
  // In order of arrival and without a lock, so events must be raised on the thread that reads the
  // lines.
  std::vector<std::string> lines;
  // The handlers capture this recorder's address, so it must not be copied or moved after the call
  // and must outlive the last event raised on the connection.
  void Follow(SessionConnection& c) {
    c.DetachRequested.Subscribe([this](int32_t v) { lines.push_back("detach " + std::to_string(v)); });
    c.Closed.Subscribe([this](int32_t v) { lines.push_back("closed " + std::to_string(v)); });
    c.Failed.Subscribe([this](std::exception_ptr e) { lines.push_back("failed " + What(e)); });
    c.StatusChanged.Subscribe([this](int32_t v) { lines.push_back("status " + std::to_string(v)); });
    c.Faulted.Subscribe([this](std::exception_ptr e) { lines.push_back("faulted " + What(e)); });
    c.SessionReady.Subscribe([this] { lines.push_back("ready"); });
    c.ValueReceived.Subscribe([this](int32_t v) { lines.push_back("value " + std::to_string(v)); });
    c.Notice.Subscribe([this] { lines.push_back("notice"); });
    c.InboundOpened.Subscribe([this] { lines.push_back("opened"); });
    c.Lost.Subscribe([this](int32_t v) { lines.push_back("lost " + std::to_string(v)); });
    // The payload arrives type-erased. The pointer form of any_cast gives null for another type
    // instead of throwing, so a wrong payload is recorded as "?" and fails the comparison with
    // "forward A 5".
    c.ForwardA.Subscribe([this](std::any a) {
      const auto* pair = std::any_cast<netclient::SessionPairValue>(&a);
      lines.push_back("forward A " + (pair ? std::to_string(pair->First) : std::string("?")));
    });
    // Element 0 stands for the whole array here; std::to_string prints the byte as a number, so a
    // value starting with 9 becomes "forward B 9".
    c.ForwardB.Subscribe([this](std::array<uint8_t, 16> v) { lines.push_back("forward B " + std::to_string(v[0])); });
  }
};

struct Relay {
  const char* name;
  // Gets the session manager rather than the connection, so a line can reach the recorder only
  // through the connection's relay.
  std::function<void(SessionManager&)> raise;
  const char* line;
};

// Raised the way the session manager raises them, through its own members where it has one.
const std::vector<Relay>& Relays() {
  // Built at the first call and shared by the tests that walk it. The lambdas capture nothing, so
  // a row can be raised on whichever session manager it is given. For the typed record, the first
  // argument 0x15 on channel 4 is expected as "value 21".
  static const std::vector<Relay> relays{
      {"inbound ended", [](SessionManager& m) { m.EndInbound(); }, "detach 0"},
      {"connection closed",
       [](SessionManager& m) { m.Connection().Event05.Raise(m.Connection(), netclient::ConnectionClosedArgs(-5)); },
       "closed -5"},
      {"connection failed",
       [](SessionManager& m) {
         // The texts "first" here and "second" in the session failure row differ so that swapping
         // the Failed and Faulted relays would show.
         m.Event05.Raise(m, netclient::ConnectionFailureArgs(std::make_exception_ptr(std::runtime_error("first"))));
       },
       "failed first"},
      {"status",
       [](SessionManager& m) { m.Connection().Event01.Raise(m.Connection(), netclient::ConnectionStatusArgs(400)); },
       "status 400"},
      {"session failed", [](SessionManager& m) { m.Fail(std::make_exception_ptr(std::runtime_error("second"))); },
       "faulted second"},
      {"established", [](SessionManager& m) { m.Event04.Raise(m, netclient::ConnectionReadyArgs{}); }, "ready"},
      {"typed record 0x40", [](SessionManager& m) { m.OnTriple(0x15, 3, std::any(), 4); }, "value 21"},
      {"notice", [](SessionManager& m) { m.SignalEvent08(); }, "notice"},
      {"inbound opened", [](SessionManager& m) { m.SignalEvent11(); }, "opened"},
      {"protocol session ended",
       [](SessionManager& m) {
         // The record holds both 1 and -7; the expected line "lost -7" pins the second argument as
         // the cause.
         m.Event12.Raise(m, netclient::Event22Record(1, -7, netclient::Guid{}, netclient::Guid{}, {}, {}, {}, {}));
       },
       "lost -7"},
      {"pair", [](SessionManager& m) { m.SignalEvent22(netclient::SessionPairValue{5, {}}); }, "forward A 5"},
      {"value 16", [](SessionManager& m) { m.SignalEvent23(netclient::SessionValue16{9}); }, "forward B 9"},
  };
  return relays;
}

TEST(SessionManagerConnectionTest, EachSessionManagerEventReachesItsConnectionEventWithItsValue) {
  for (const Relay& relay : Relays()) {
    SCOPED_TRACE(relay.name);
    // A new connection for each row, so that a close or failure raised by one row cannot affect
    // the next.
    auto connection = SessionManagerConnection::CreateOutgoing(true, true, std::nullopt);
    Recorder recorder;
    recorder.Follow(*connection);
    relay.raise(*connection->Manager());
    // Comparing the whole list also catches an event delivered twice or a second event raised
    // alongside the expected one.
    EXPECT_EQ(recorder.lines, std::vector<std::string>{relay.line});
  }
}

TEST(SessionManagerConnectionTest, TheGreetingGrantsNothingOnlyTheRecordOnTheChannelCarriesThePermission) {
  // Another end may put its greeting code in both values of the greeting record.
  for (const int32_t code : {0, 0x40, 0xC0}) {
    SCOPED_TRACE(code);
    auto connection = SessionManagerConnection::CreateOutgoing(true, true, std::nullopt);
    Recorder recorder;
    recorder.Follow(*connection);
    // The code fills both number arguments, and the last argument, channel 0, is what marks the
    // greeting. Even 0x40 in either place must therefore produce no line.
    connection->Manager()->OnTriple(code, static_cast<uint16_t>(code), std::any(std::string("hello")), 0);
    EXPECT_TRUE(recorder.lines.empty()) << "the greeting became the permission value";
    // The same manager now gets 0x40 on channel 4, and 0x40 is recorded as 64. This also shows
    // that the relay was live while the greeting stayed silent.
    connection->Manager()->OnTriple(0x40, 0, std::any(std::string()), 4);
    EXPECT_EQ(recorder.lines, std::vector<std::string>{"value 64"});
  }
}

TEST(SessionManagerConnectionTest, DetachAndDestructionLeaveNoRelayBehind) {
  // The connection is a temporary that dies at the end of this statement. Manager() returns a
  // reference to its member, and auto copies the shared pointer, which keeps the session manager
  // alive.
  auto manager = SessionManagerConnection::CreateOutgoing(true, true, std::nullopt)->Manager();
  // The connection above is gone: its relays are gone with it.
  EXPECT_FALSE(manager->Event07.HasSubscribers());
  EXPECT_FALSE(manager->Event04.HasSubscribers());
  EXPECT_FALSE(manager->Event24.HasSubscribers());

  auto connection = SessionManagerConnection::Create(manager);
  Recorder recorder;
  recorder.Follow(*connection);
  // Shows that Create did subscribe; without this the checks after Detach could pass with no relay
  // ever made.
  EXPECT_TRUE(manager->Event12.HasSubscribers());
  connection->Detach();
  // The second call must find nothing left to remove and do no harm.
  connection->Detach();
  // The recorder still follows the connection, which is still alive, so a relay that survived
  // Detach would add a line.
  for (const Relay& relay : Relays()) relay.raise(*manager);
  EXPECT_TRUE(recorder.lines.empty());
  // Asks the twelve relayed events directly, independent of whether raising them has a visible
  // effect. A new relay needs its event added here and a row in the table above.
  for (bool subscribed : {manager->Event01.HasSubscribers(), manager->Event02.HasSubscribers(),
                          manager->Event04.HasSubscribers(), manager->Event05.HasSubscribers(),
                          manager->Event06.HasSubscribers(), manager->Event07.HasSubscribers(),
                          manager->Event08.HasSubscribers(), manager->Event11.HasSubscribers(),
                          manager->Event12.HasSubscribers(), manager->Event22.HasSubscribers(),
                          manager->Event23.HasSubscribers(), manager->Event24.HasSubscribers()}) {
    EXPECT_FALSE(subscribed);
  }
  EXPECT_THROW(SessionManagerConnection::Create(nullptr), std::invalid_argument);
}

TEST(SessionManagerConnectionTest, SettingsReachTheSessionManagerOnlyWhenGiven) {
  auto connection = SessionManagerConnection::CreateOutgoing(true, true, std::nullopt);
  auto& manager = *connection->Manager();
  // Default settings carry no values, and applying them must leave the manager's properties unset
  // rather than overwrite them with empty ones.
  connection->ApplySettings(SessionConnectionSettings{});
  EXPECT_FALSE(manager.ConnectionContext());
  EXPECT_FALSE(manager.AttachedObject().has_value());

  SessionConnectionSettings settings;
  settings.RequestText = "request";
  settings.ConnectionSetting = 42;
  connection->ApplySettings(settings);
  EXPECT_EQ(manager.ConnectionContext(), "request");
  ASSERT_TRUE(manager.AttachedObject().has_value());
  // any_cast demands the exact stored type, so this checks that the setting is attached as an int
  // as well as its value.
  EXPECT_EQ(std::any_cast<int>(manager.AttachedObject()), 42);
}

// The reset before a reconnect gives the next session a fresh outbound ring; an unfinished ring stays, so a
// reset at a ready never takes the writer the message server holds.
TEST(SessionManagerConnectionTest, ResetReplacesOnlyACompletedOutboundRing) {
  auto connection = SessionManagerConnection::CreateOutgoing(true, true, std::nullopt);
  auto& manager = *connection->Manager();
  connection->Reset();  // no session yet: nothing to ready
  EXPECT_FALSE(manager.OutboundRing());

  manager.BeginOutbound(netclient::SessionDescriptor{}, false);
  // Holding the old ring keeps its address in use, so the later pointer comparison cannot mistake
  // a new ring for it.
  const auto ring = manager.OutboundRing();
  const auto writer = connection->OutboundWriter();
  // Without this, two null pointers would satisfy the equality checks below.
  ASSERT_TRUE(ring && writer);
  connection->Reset();
  EXPECT_EQ(manager.OutboundRing(), ring);
  EXPECT_EQ(connection->OutboundWriter(), writer);

  // Completion is the condition that lets the next Reset replace the ring; the Reset before it
  // left the same ring in place.
  connection->CompleteOutbound();
  EXPECT_TRUE(ring->IsCompleted());
  connection->Reset();
  ASSERT_NE(manager.OutboundRing(), ring);
  EXPECT_FALSE(manager.OutboundRing()->IsCompleted());
  // The writer changes with the ring, so a holder has to ask for OutboundWriter again after such a
  // reset.
  EXPECT_NE(connection->OutboundWriter(), writer);
}

// A record sender that takes every record.
class AcceptingSender final : public netclient::RecordSender {
 public:
  bool AnnounceChannel(uint8_t) override { return true; }
  bool OpenChannel(uint8_t, uint16_t, int32_t) override { return true; }
  bool StopChannel(uint8_t, int32_t) override { return true; }
  bool ChannelFinished(uint8_t) override { return true; }
  bool EndChannel(uint8_t) override { return true; }
  bool SendRoleName(std::string_view) override { return true; }
  bool SendGreeting(uint16_t, std::string_view) override { return true; }
  bool SendValue16(uint16_t) override { return true; }
  bool SendValue16B(uint16_t) override { return true; }
  bool SendFlag(int32_t) override { return true; }
  bool SendFlagB(int32_t) override { return true; }
  bool SendValue32(uint32_t) override { return true; }
  bool SendValue32B(uint32_t) override { return true; }
  bool SendChannelText(uint8_t, uint32_t, uint16_t, std::string_view) override { return true; }
  bool SendIdText(std::string_view, const netclient::Guid&) override { return true; }
  bool SendValueList(uint16_t, uint16_t, std::span<const uint16_t>) override { return true; }
  bool SendFigures(uint8_t, bool, const std::array<uint32_t, 6>&) override { return true; }
  bool SendChannelId(uint8_t, const netclient::Guid&) override { return true; }
  bool SendValueText(std::string_view) override { return true; }
  asio::awaitable<bool> SendDataAsync(uint8_t, std::span<const uint8_t>) override { co_return true; }
};

// The session manager forgets that its parameter went out when the session ends, before it reports the
// close; the message server asks at the close whether it did (a close before that is reconnected).
TEST(SessionManagerConnectionTest, AtTheCloseTheConnectionStillKnowsTheParameterWentOutAtEstablishment) {
  // The false run guards against an answer that is simply true once a session is established.
  for (const bool sendParameter : {true, false}) {
    SCOPED_TRACE(sendParameter);
    auto connection = SessionManagerConnection::CreateOutgoing(sendParameter, true, std::nullopt);
    auto& manager = *connection->Manager();
    netclient::SessionDescriptor descriptor;
    descriptor.RoleName = std::string(netclient::RoleNames::kRole1);
    // Set in both runs, so the flag given to CreateOutgoing is the sole difference between them.
    descriptor.Parameter = 7;
    manager.BeginOutbound(descriptor, false);
    AcceptingSender sender;
    manager.AttachSender(sender, 0);
    // Still false in both runs: beginning the outbound side and attaching a sender do not count as
    // sending the parameter.
    EXPECT_FALSE(connection->ParameterSent());
    manager.BeginSession();
    manager.OnPeerReady(std::string(netclient::RoleNames::kRole3));
    ASSERT_TRUE(connection->IsEstablished());
    EXPECT_EQ(connection->ParameterSent(), sendParameter);

    // Filled inside the handler because the answers matter at the moment of the close. If Closed
    // never came it would stay empty and fail the comparison.
    std::vector<bool> atClose;
    connection->Closed.Subscribe([&](int32_t) {
      atClose.push_back(connection->ParameterSent());
      atClose.push_back(manager.ParameterSent());
    });
    // Raised on the underlying connection so that the session manager runs its own handling of the
    // close, clearing its flag, before the relay reports it.
    manager.Connection().Event05.Raise(manager.Connection(), netclient::ConnectionClosedArgs(0));
    // With sendParameter true the pair is {true, false}: the connection remembers what the manager
    // has already cleared. Two entries also mean that Closed came exactly once.
    EXPECT_EQ(atClose, (std::vector<bool>{sendParameter, false}));
  }
}

}  // namespace
}  // namespace tarvex::messaging
