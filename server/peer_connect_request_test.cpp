/*
 * Checks the three parts of a connection attempt through a peer: the document's content and order,
 * the conditions under which call 101 is sent and how its result reads, and the hand-over to the
 * session manager. Build runs on its own with a fake platform and a fake port lookup. Run goes
 * over an in-memory pipe to a handler that records the call and can hold its answer back, while
 * HandOver is called directly on a session manager's connection. SessionStatus is reset around
 * each test, since both the document and the sessions draw on it.
 */
#include "server/peer_connect_request.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "foundation/common/manual_reset_signal.h"
#include "foundation/platform/platform_info.h"
#include "messaging/server/call_arguments.h"
#include "messaging/server/call_dispatcher.h"
#include "messaging/server/message_server.h"
#include "messaging/server/session_manager_connection.h"
#include "messaging/testing/memory_pipe.h"
#include "messaging/testing/test_session_connection.h"
#include "netclient/connection/session_manager.h"
#include "netclient/protocol/security_channel_handler.h"
#include "server/remote_session.h"
#include "server/session_status.h"
#include "settings/extended_settings.h"
#include "settings/settings_controller.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::server {
namespace {

using namespace std::chrono_literals;

// Fixed values make the document predictable: "desk-7" is the text expected under the machine key.
class FakePlatform : public foundation::PlatformInfo {
 public:
  std::string OsVersionText() const override { return "6.1.0"; }
  std::string OsName() const override { return "Linux"; }
  std::string MachineName() const override { return "desk-7"; }
  int32_t PlatformCode() const override { return 4; }
};

// The peer's side of call 101: records the two texts and answers with Result once Answer is set.
class PeerConnectHandler : public messaging::IMessageHandler {
 public:
  // Set from the start, so a call is answered at once; a test that wants no answer resets the
  // signal before it calls.
  PeerConnectHandler() { Answer.Set(); }
  foundation::ManualResetSignal Answer;
  // Not guarded by the mutex: a test writes it before it sends the call that reads it.
  int32_t Result = 0;

  asio::awaitable<int32_t> HandleAsync(const messaging::Message& request, messaging::IMessageSink& sink) override {
    messaging::CallMessageReader reader(request);
    {
      std::lock_guard lock(mutex_);
      methods_.push_back(reader.Method());
      // std::get throws when a value is not a string, so a call with another type of argument is
      // not answered as a good one.
      for (const auto& value : reader.Values()) texts_.push_back(std::get<std::string>(value));
    }
    // The call is recorded and the mutex released before this wait, so Methods and Texts can be
    // read while the answer is held back.
    co_await Answer.WaitAsync();
    co_await messaging::CallDispatcher::SendResultAsync(Result, request.Sequence(), sink);
    co_return 0;
  }
  std::vector<uint32_t> Methods() {
    std::lock_guard lock(mutex_);
    return methods_;
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> methods_;
  std::vector<std::string> texts_;
};

class PeerConnectRequestTest : public settings::SettingsEnvironment {
 protected:
  void SetUp() override {
    settings::SettingsEnvironment::SetUp();
    SessionStatus::ResetInstance();
  }
  void TearDown() override {
    SessionStatus::ResetInstance();
    settings::SettingsEnvironment::TearDown();
  }
};

TEST_F(PeerConnectRequestTest, TheRequestCarriesTheConnectionInformationAndTheListenerOfTheEntrysKind) {
  FakePlatform platform;
  auto controller = settings::SettingsController::Instance();
  auto extended = settings::ExtendedSettings::Instance();
  struct Case {
    std::string host;
    int32_t askedKind;  // 0: no listener asked for
    std::optional<std::string> port;
  };
  const Case cases[] = {
      {"tcp", 3, "2303"},        // a listener of the kind answers
      {"tls", 4, std::nullopt},  // none listens
      {"no-such-kind", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    std::vector<int32_t> asked;
    // The lookup writes 2303 even when it returns false. The "tls" case therefore shows that Build
    // goes by the return value and not by a changed port.
    const auto text = PeerConnectRequest::Build(c.host, platform, *controller, *extended,
                                                [&](int32_t kind, int32_t& port) {
                                                  asked.push_back(kind);
                                                  port = 2303;
                                                  return kind == 3;
                                                });
    // The ordered type keeps the keys as they stand in the text; the plain json type would sort
    // them and hide a wrong order.
    const auto document = nlohmann::ordered_json::parse(text);
    std::vector<std::pair<std::string, std::string>> info;
    // The expected information comes from the same function with the same arguments, so this
    // checks that Build passes it on whole, not what the values are.
    SessionStatus::FillConnectionInfo(info, platform, *controller, *extended);
    for (const auto& [key, value] : info) EXPECT_EQ(document.at(key), value) << key;
    // The keys in the written order: the connection information's, then host, machine and port.
    std::vector<std::string> keys;
    for (const auto& item : document.items()) keys.push_back(item.key());
    std::vector<std::string> expected(SessionStatus::kInfoKeys.begin(), SessionStatus::kInfoKeys.end());
    expected.emplace_back(PeerConnectRequest::kHostKey);
    expected.emplace_back(PeerConnectRequest::kMachineKey);
    if (c.port) expected.emplace_back(PeerConnectRequest::kPortKey);
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(document.at(std::string(PeerConnectRequest::kHostKey)), c.host);
    EXPECT_EQ(document.at(std::string(PeerConnectRequest::kMachineKey)), "desk-7");
    const auto port = document.find(std::string(PeerConnectRequest::kPortKey));
    if (c.port) {
      ASSERT_NE(port, document.end());
      // The port is compared as text: the document holds "2303", not the number 2303.
      EXPECT_EQ(*port, *c.port);
    } else {
      EXPECT_EQ(port, document.end());
    }
    // For "no-such-kind" the list must stay empty: Build may not ask for a listener when the host
    // names no kind. Otherwise exactly one question is allowed.
    EXPECT_EQ(asked, c.askedKind ? std::vector<int32_t>{c.askedKind} : std::vector<int32_t>{});
    // Host and machine add two entries to the information, and a port makes it three.
    EXPECT_EQ(document.size(), info.size() + (c.port ? 3u : 2u));
  }
}

// A remote session joined to a peer's message server over an in-memory pipe.
struct Joined {
  // The members with initializers exist before this body runs, so the handler can be registered
  // before either side is attached and established.
  Joined() {
    auto [a, b] = messaging::test::MakePipePair();
    hostConn = std::make_shared<messaging::test::TestSessionConnection>(a, a);
    peerConn = std::make_shared<messaging::test::TestSessionConnection>(b, b);
    hostConn->OnEnd = [a = a] { a->Close(); };
    peerConn->OnEnd = [b = b] { b->Close(); };
    peer->RegisterHandler(2, handler);
    host->Attach(hostConn);
    peer->Attach(peerConn);
    hostConn->Establish();
    peerConn->Establish();
  }
  ~Joined() {
    // After a timed-out call the handler may still be waiting on the signal; setting it first lets
    // that coroutine go on before the two servers detach.
    handler->Answer.Set();
    host->Detach();
    peer->Detach();
  }
  std::shared_ptr<RemoteSession> host = RemoteSession::Create();
  std::shared_ptr<messaging::MessageServer> peer = std::make_shared<messaging::MessageServer>();
  std::shared_ptr<messaging::test::TestSessionConnection> hostConn, peerConn;
  std::shared_ptr<PeerConnectHandler> handler = std::make_shared<PeerConnectHandler>();
};

// The peer's message session decides, by its three state flags; whether the peer ever reported its session
// active (calls 9 and 20) does not matter.
TEST_F(PeerConnectRequestTest, CallOneHundredAndOneGoesOnlyToAReadySessionAndCarriesTheRequest) {
  const auto identity = foundation::Guid::NewRandom();
  {
    // Without a connection the session is not ready, and Run returns before it builds a call.
    auto unattached = RemoteSession::Create();
    const auto attempt = PeerConnectRequest::Run(*unattached, "{}", identity, 1s);
    EXPECT_EQ(attempt.Result, PeerConnectRequest::kNotReady);
    EXPECT_TRUE(attempt.Refused);
  }
  {
    Joined joined;
    joined.handler->Result = 7;
    ASSERT_FALSE(joined.host->IsActive());
    // The 10 seconds are only an upper bound; Invoke returns when the answer 7 arrives.
    const auto attempt = PeerConnectRequest::Run(*joined.host, R"({"Host":"tcp"})", identity, 10s);
    EXPECT_EQ(attempt.Result, 7);
    EXPECT_FALSE(attempt.Refused);
    EXPECT_EQ(joined.handler->Methods(), std::vector<uint32_t>{PeerConnectRequest::kMethod});
    EXPECT_EQ(joined.handler->Texts(), (std::vector<std::string>{R"({"Host":"tcp"})", identity.ToString()}));
  }
  {
    Joined joined;
    joined.handler->Answer.Reset();  // the peer never answers in time
    // The signal stays reset for longer than the 200 ms limit, so the wait ends with kNoAnswer,
    // which Run also marks as refused.
    const auto attempt = PeerConnectRequest::Run(*joined.host, "{}", identity, 200ms);
    EXPECT_EQ(attempt.Result, PeerConnectRequest::kNoAnswer);
    EXPECT_TRUE(attempt.Refused);
  }
  {
    Joined joined;
    joined.hostConn->Lost.Raise(0);  // a reconnect is pending
    const auto attempt = PeerConnectRequest::Run(*joined.host, "{}", identity, 1s);
    EXPECT_EQ(attempt.Result, PeerConnectRequest::kNotReady);
    EXPECT_TRUE(attempt.Refused);
    // The pipe is still joined here, so the empty list shows that Run stopped at the readiness
    // check and sent nothing.
    EXPECT_TRUE(joined.handler->Methods().empty());
  }
}

TEST_F(PeerConnectRequestTest, TheRequestAndTheIdentityReachTheSessionManagerOfThePeersConnection) {
  auto manager = netclient::SessionManager::Create(false, std::make_shared<netclient::SecurityChannelHandler>(), true, true);
  // HandOver acts only on this type of connection, so the test needs a real one around the
  // manager.
  auto link = messaging::SessionManagerConnection::Create(manager);
  const auto identity = foundation::Guid::NewRandom();
  PeerConnectRequest::HandOver(link.get(), R"({"Host":"tls"})", identity);
  EXPECT_EQ(manager->ConnectionContext(), R"({"Host":"tls"})");
  // The manager gets the identity in its memory layout, whereas call 101 carries the same identity
  // as text.
  EXPECT_EQ(manager->ConnectionIdentifier(), identity.ToMemoryLayout());
  link->Detach();
}

}  // namespace
}  // namespace tarvex::server
