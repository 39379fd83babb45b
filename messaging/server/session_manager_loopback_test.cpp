// Two message servers over two real session managers over loopback TCP: the host's server connects (its
// session manager connects with an account), the peer's server is attached to a session manager that accepted
// the connection from a listener of the test's own. Calls, row queries and the permission value cross a real
// session; the session's end and a reconnect reach the pending calls.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/common/shared_text_encoding.h"
#include "foundation/common/task_pool.h"
#include "foundation/errors/result_code.h"
#include "foundation/platform/ios_platform_info.h"
#include "messaging/server/call_dispatcher.h"
#include "messaging/server/call_result_reader.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/message_server.h"
#include "messaging/server/message_status.h"
#include "messaging/server/provider_registry.h"
#include "messaging/server/remote_call.h"
#include "messaging/server/row_request_handler.h"
#include "messaging/server/schema_names.h"
#include "messaging/server/session_manager_connection.h"
#include "messaging/testing/row_asking.h"
#include "messaging/testing/session_manager_pair.h"
#include "netclient/common/keyed_action_table.h"
#include "netclient/connection/connector_controller.h"
#include "netclient/connection/role_names.h"
#include "netclient/protocol/security_channel_handler.h"
#include "transport/tcp/tcp_connection_transport.h"
#include "transport/tcp/tcp_server_transport.h"

namespace tarvex::messaging {
namespace {

using namespace std::chrono_literals;
using netclient::RoleNames;
using netclient::SessionManager;
constexpr auto kLimit = 20s;

class LoopbackEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    foundation::IosPlatformInfo::Install();
    transport::TcpConnectionTransport::Register(netclient::KeyedActionTable::Instance());
    transport::TcpServerTransport::Register(netclient::KeyedActionTable::Instance());
    SessionManager::SetChannelHandlerFactory([] { return std::make_shared<netclient::SecurityChannelHandler>(); });
    // The peer accepts every known role.
    SessionManager::SetRoleCheck([](std::string_view) { return true; });
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LoopbackEnvironment);

bool Eventually(const std::function<bool()>& condition) { return test::SessionManagerPair::Eventually(condition); }

// Answers method 1 with its Int32 input + 1 and its text input unchanged, method 2 never (held), any other
// with 0x80004005.
class EchoHandler : public IMessageHandler {
 public:
  asio::awaitable<int32_t> HandleAsync(const Message& request, IMessageSink& sink) override {
    CallMessageReader call(request);
    if (call.Method() == 2) {
      ++held;
      co_return 0;
    }
    CallResultReader reply(call.Method() == 1 ? 0 : foundation::ResultCode::kFailure);
    for (const auto& value : call.Values()) {
      if (auto* i = std::get_if<int32_t>(&value)) reply.AddInt32(*i + 1);
      if (auto* t = std::get_if<std::string>(&value)) reply.AddString(*t);
      if (auto* b = std::get_if<std::vector<uint8_t>>(&value)) reply.AddInt32(static_cast<int32_t>(b->size()));
    }
    Message answer;
    answer.SetSequence(request.Sequence());
    reply.WriteTo(answer);
    co_await sink.SendAsync(answer);
    co_return 0;
  }
  std::atomic<int> held{0};
};

// The peer answers calls through a dispatcher and rows through a registry with one provider.
void SetUpPeer(MessageServer& peer, const std::shared_ptr<EchoHandler>& echo) {
  auto dispatcher = std::make_shared<CallDispatcher>();
  dispatcher->Register(service_group::kCalls, echo);
  peer.RegisterHandler(service_group::kCalls, dispatcher);
  auto registry = std::make_shared<ProviderRegistry>();
  registry->Register(
      "Paths", [](const std::string& path, IMessageSink&) { return std::make_shared<test::PathRows>(path, 3); },
      {{"Path", u's', 0}});
  peer.RegisterHandler(service_group::kRows, std::make_shared<RowRequestHandler>(registry));
}

struct SessionEnds : test::SessionManagerPair {
  SessionEnds() {
    // A call made before the session is ready waits one round for it.
    host->SetSlotWaitRound(2s);
    SetUpPeer(*peer, echo);
  }
  std::shared_ptr<EchoHandler> echo = std::make_shared<EchoHandler>();
};

TEST(SessionManagerLoopbackTest, CallsRowQueriesAndThePermissionValueCrossARealSession) {
  SessionEnds ends;
  ASSERT_TRUE(ends.Open());
  EXPECT_FALSE(ends.host->IsExtended());

  const std::vector<uint8_t> large(MessageFrame::kShortMaxPayload - 200, 0x5A);
  RemoteCall call(ends.host.get(), 1);
  call.AddInt32(41);
  call.AddOutput(call_type_code::kOutInt32);
  call.AddString("grüße ✓");
  call.AddOutput(call_type_code::kOutText);
  call.AddString("");
  call.AddOutput(call_type_code::kOutText);
  call.AddBuffer(foundation::BinaryBlob(large));
  call.AddOutput(call_type_code::kOutInt32);
  ASSERT_EQ(call.Invoke(kLimit), 0);
  auto outputs = call.Outputs();
  ASSERT_TRUE(outputs);
  EXPECT_EQ(std::get<int32_t>((*outputs)[1]), 42);
  EXPECT_EQ(std::get<std::string>((*outputs)[3]), "grüße ✓");
  EXPECT_EQ(std::get<std::string>((*outputs)[5]), "");
  EXPECT_EQ(std::get<int32_t>((*outputs)[7]), static_cast<int32_t>(large.size()));

  // 15 calls in flight at once over the session.
  std::vector<std::unique_ptr<RemoteCall>> calls;
  for (int i = 0; i < 15; ++i) {
    calls.push_back(std::make_unique<RemoteCall>(ends.host.get(), 1));
    calls.back()->AddInt32(i);
    calls.back()->AddOutput(call_type_code::kOutInt32);
    ASSERT_EQ(calls.back()->Send(), 0);
  }
  for (int i = 0; i < 15; ++i) {
    ASSERT_EQ(calls[static_cast<size_t>(i)]->Wait(kLimit), 0);
    EXPECT_EQ(std::get<int32_t>((*calls[static_cast<size_t>(i)]->Outputs())[1]), i + 1);
  }

  // Row queries and the schema listing.
  ASSERT_EQ(test::AskRows(*ends.host, 0x10001, foundation::SharedTextEncoding::Encode("Paths\\ä")).second, 0);
  auto [rows, result] = test::AskRows(*ends.host, 0x10000);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(rows.size(), 3u);
  std::string text;
  ASSERT_TRUE(rows[2].TryGetString(0, text));
  EXPECT_EQ(text, "ä#2");
  ASSERT_EQ(test::AskRows(*ends.host, 0x10001,
                    foundation::SharedTextEncoding::Encode(std::string(schema_names::kProviderName) + "\\Paths"))
                .second,
            0);
  auto [schema, schemaResult] = test::AskRows(*ends.host, 0x10000);
  EXPECT_EQ(schemaResult, 0);
  ASSERT_EQ(schema.size(), 1u);
  ASSERT_TRUE(schema[0].TryGetString(0, text));
  EXPECT_EQ(text, "Path");

  // The peer's typed record 0x40 carries the permission value to the host's server; the host's greeting,
  // which the accepting peer has received by now, is none.
  EXPECT_FALSE(ends.peer->ChecksPermissions());
  EXPECT_FALSE(ends.host->ChecksPermissions());
  ends.peerConnection->Manager()->SendChannelText(0x15, 0, "permissions");
  ASSERT_TRUE(Eventually([&] { return ends.host->ChecksPermissions(); }));
  EXPECT_EQ(ends.host->PermissionFlags(), 0x15);
  EXPECT_EQ(ends.host->PendingCallCount(), 0);
}

// However the session ends, the calls pending on either side complete at once with a failure, long before
// their own time-out; the ended server refuses new calls.
TEST(SessionManagerLoopbackTest, TheSessionsEndCompletesThePendingCallsOfBothSidesAtOnce) {
  struct Case {
    const char* name;
    bool hostCalls;  // whose calls are pending: the host's (held by the peer) or the peer's (held by the host)
    std::function<void(SessionEnds&)> end;
  };
  const Case cases[] = {
      {"the peer's session manager closes", true, [](SessionEnds& e) { e.peerConnection->Manager()->Close(true); }},
      {"the host's server shuts down", false, [](SessionEnds& e) { e.host->Shutdown(-77); }},
      {"the host's session manager closes gracefully", false,
       [](SessionEnds& e) { e.hostConnection->Manager()->Close(false); }},
      {"the peer's server closes with a code", true, [](SessionEnds& e) { e.peer->Close(-78); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionEnds ends;
    // The host holds the peer's calls as the peer holds the host's.
    auto hostDispatcher = std::make_shared<CallDispatcher>();
    auto hostEcho = std::make_shared<EchoHandler>();
    hostDispatcher->Register(service_group::kCalls, hostEcho);
    ends.host->RegisterHandler(service_group::kCalls, hostDispatcher);
    ASSERT_TRUE(ends.Open());
    MessageServer& caller = c.hostCalls ? *ends.host : *ends.peer;
    EchoHandler& holder = c.hostCalls ? *ends.echo : *hostEcho;
    std::vector<std::unique_ptr<RemoteCall>> calls;
    for (int i = 0; i < 4; ++i) {
      calls.push_back(std::make_unique<RemoteCall>(&caller, 2));
      ASSERT_EQ(calls.back()->Send(), 0);
    }
    ASSERT_TRUE(Eventually([&] { return holder.held == 4; }));
    const auto ended = std::chrono::steady_clock::now();
    c.end(ends);
    for (auto& call : calls) {
      ASSERT_EQ(call->Wait(5s), 0);
      EXPECT_LT(call->Result(), 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - ended, 5s);
    EXPECT_EQ(caller.PendingCallCount(), 0);
    RemoteCall refused(&caller, 1);
    EXPECT_EQ(refused.Invoke(2s), message_status::kNotConnected);
  }
}

// A first connect that fails (nothing listens on its port) fails the host's connection; the host's server then
// runs over the same session manager's next session, with that session's fresh streams.
TEST(SessionManagerLoopbackTest, AfterAFailedFirstConnectTheServerRunsOverTheNextSession) {
  SessionEnds ends;
  int32_t closedPort;
  {
    asio::ip::tcp::acceptor refusing(foundation::TaskPool::Executor(), {asio::ip::make_address("127.0.0.1"), 0});
    closedPort = refusing.local_endpoint().port();
  }
  ends.hostConnection = SessionManagerConnection::CreateOutgoing(false, true, std::nullopt);
  ends.hostConnection->Manager()->Connection().SetChannelContext(std::make_shared<test::SharedTestSecret>());
  std::atomic<int> failures{0};
  ends.host->Faulted.Subscribe([&](std::exception_ptr) { ++failures; });
  auto request = ends.Request();
  request.Port = closedPort;
  ends.host->Connect(ends.hostConnection, request);
  ASSERT_TRUE(Eventually([&] { return failures.load() > 0; }));
  EXPECT_FALSE(ends.host->IsOpen());
  RemoteCall early(ends.host.get(), 1);
  EXPECT_EQ(early.Invoke(1s), message_status::kNotConnected);

  ends.hostConnection->Connect(ends.Request());
  ASSERT_TRUE(ends.Accept());
  for (int i = 0; i < 3; ++i) {
    RemoteCall call(ends.host.get(), 1);
    call.AddInt32(i);
    call.AddOutput(call_type_code::kOutInt32);
    ASSERT_EQ(call.Invoke(kLimit), 0);
    EXPECT_EQ(std::get<int32_t>((*call.Outputs())[1]), i + 1);
  }
  EXPECT_EQ(ends.host->PendingCallCount(), 0);
}

class AcceptOptionsProvider final : public netclient::AuthenticatorProvider {
 public:
  std::shared_ptr<netclient::ChannelHandler> Create() override { return nullptr; }
  std::shared_ptr<netclient::ConnectionOptions> CreateAcceptOptions() override {
    return std::make_shared<test::SharedTestSecret>();
  }
};

// The peer's session may also come from a connector controller's listener, as the message listener takes it:
// the server is attached to each session the controller reports up, which is then started.
TEST(SessionManagerLoopbackTest, ASessionFromTheControllersListenerCarriesCallsUntilTheHostCloses) {
  auto controller = netclient::ConnectorController::Create();
  controller->SetAuthenticatorProvider(std::make_shared<AcceptOptionsProvider>());
  controller->RegisterRole(std::string(RoleNames::kRole3));
  MessageServer peer;
  peer.SetDetachWait(5s);
  auto echo = std::make_shared<EchoHandler>();
  SetUpPeer(peer, echo);
  std::mutex mutex;
  std::vector<std::shared_ptr<SessionManagerConnection>> accepted;
  controller->Event01.Subscribe([&](const std::string&, const std::shared_ptr<SessionManager>& session) {
    auto connection = SessionManagerConnection::Create(session);
    {
      std::lock_guard lock(mutex);
      accepted.push_back(connection);
    }
    peer.Attach(connection);
    session->StartSession();
  });
  const int32_t port = controller->StartListener(3, 0);
  ASSERT_GT(port, 0);

  test::SessionManagerPair ends;  // for its host and its request
  ends.hostConnection = SessionManagerConnection::CreateOutgoing(false, true, std::nullopt);
  ends.hostConnection->Manager()->Connection().SetChannelContext(std::make_shared<test::SharedTestSecret>());
  auto request = ends.Request();
  request.Port = port;
  ends.host->Connect(ends.hostConnection, request);
  ASSERT_TRUE(Eventually([&] { return ends.host->IsOpen() && peer.IsOpen(); }));
  RemoteCall call(ends.host.get(), 1);
  call.AddString("über the listener");
  call.AddOutput(call_type_code::kOutText);
  ASSERT_EQ(call.Invoke(kLimit), 0);
  EXPECT_EQ(std::get<std::string>((*call.Outputs())[1]), "über the listener");

  ends.host->Shutdown(-5);
  ASSERT_TRUE(Eventually([&] { return peer.ReceiveTask().IsCompleted(); }));
  EXPECT_FALSE(peer.IsOpen());
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(accepted.size(), 1u);
  }
  peer.Detach();
  controller->StopListener(3);
}

}  // namespace
}  // namespace tarvex::messaging
