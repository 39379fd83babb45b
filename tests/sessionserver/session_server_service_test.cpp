// The session server through the real connection service: a refused port fails the server with the socket's
// cause.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "foundation/common/task_pool.h"
#include "foundation/testing/closed_port.h"
#include "netclient/connection/connection_service.h"
#include "messaging/testing/session_manager_pair.h"
#include "netclient/connection/session_manager.h"
#include "server/remote_session_owner.h"
#include "server/session_server.h"
#include "server/session_server_exception.h"
#include "server/session_status.h"
#include "server/testing/recording_provider.h"
#include "server/testing/server_state_recorder.h"
#include "netclient/connection/connection.h"
#include "netclient/connection/session_request.h"
#include "server/testing/service_process_environment.h"
#include "settings/settings_controller.h"

namespace tarvex::server {
namespace {

using namespace std::chrono_literals;
constexpr auto kPeerLimit = 20s;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new test::ServiceProcessEnvironment("tarvex_server_service_", true));

using foundation::ClosedPort;
using test::ServerStateRecorder;

// The hub's part that is not built yet: it makes the server the current provider and forwards the
// service's failures to it.
class SessionServerServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::SettingsController::ResetInstance();
    SessionStatus::ResetInstance();
    entry = std::make_shared<settings::HostSettings>();
    entry->SetInstanceId("entry-0");
    entry->SetHost("tcp");
    entry->SetText1("127.0.0.1");
    settings::SettingsController::Instance()->HostEntries()->Insert(0, entry);
    server = std::make_unique<SessionServer>(50ms);
    recorder = std::make_unique<ServerStateRecorder>(*server);
    SessionStatus::Instance().SetProvider(server.get());
    failedToken = netclient::ConnectionService::Instance().ConnectionFailed.Subscribe(
        [this](const std::any& source, const std::exception_ptr& error) { server->ConnectionFailed(source, error); });
  }
  void TearDown() override {
    server->Stop();
    netclient::ConnectionService::Instance().ConnectionFailed.Unsubscribe(failedToken);
    SessionStatus::Instance().SetProvider(nullptr);
    recorder.reset();
    server.reset();
    SessionStatus::ResetInstance();
    settings::SettingsController::ResetInstance();
  }

  std::shared_ptr<settings::HostSettings> entry;
  std::unique_ptr<SessionServer> server;
  std::unique_ptr<ServerStateRecorder> recorder;
  foundation::EventToken failedToken;
};

TEST_F(SessionServerServiceTest, ARefusedPortFailsTheServerWithTheSocketsCause) {
  entry->SetPort(ClosedPort());
  server->Start();
  ASSERT_TRUE(recorder->WaitFor({1, 4, 4, 0})) << ::testing::PrintToString(recorder->States());
  const auto errors = recorder->Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], errors[1]);
  const int32_t cause = SessionServerException::CodeOf(errors[0]);
  EXPECT_LT(cause, 0);
  EXPECT_NE(cause, foundation::ResultCode::kExceptionDefault);
  EXPECT_EQ(entry->Value206(), cause);
  EXPECT_NE(entry->Time204().Ticks(), 0);
}

// The connection service lets go of its own connection (and so of the remote session's owner) as soon as the
// connection closes; the remote session still hears the close, through the connection's own event.
TEST(RemoteSessionOwnerTest, TheSessionHearsItsConnectionsCloseAfterItsOwnerLetGo) {
  SessionStatus::ResetInstance();
  test::RecordingProvider provider;
  SessionStatus::Instance().SetProvider(&provider);
  for (const bool hostOpened : {true, false}) {
    SCOPED_TRACE(hostOpened);
    // A connection is made only for a session that is up: one made over an ended session counts as closed.
    messaging::test::SessionManagerPair pair;
    ASSERT_TRUE(pair.Open());
    auto manager = pair.hostConnection->Manager();
    netclient::ConnectionDescriptor descriptor;
    descriptor.KindText = std::string(SessionServer::kProfileText);
    netclient::SessionRequest request(descriptor, manager, hostOpened);
    auto owner = std::static_pointer_cast<RemoteSessionOwner>(RemoteSessionOwner::Create(request));
    auto connection = netclient::Connection::Create(request, owner);
    owner->Bind(*connection);
    EXPECT_EQ(owner->Session()->AcceptedByListener(), !hostOpened);
    // What the owner's end does to the message session: it lets go of the session manager's events, and
    // releasing a session that is up closes it; the close reaches the session only through the connection.
    owner->Session()->Detach();
    const size_t expected = hostOpened ? 2u : 4u;
    ASSERT_TRUE(messaging::test::SessionManagerPair::Eventually([&] { return provider.Calls().size() >= expected; }));
    EXPECT_EQ(provider.Calls().size(), expected);
    EXPECT_EQ(provider.Calls().back(), "ended:1");
    // The close's code is the session's own (a clean end or the socket's cause, depending on which end saw it).
    EXPECT_EQ(provider.Calls()[provider.Calls().size() - 2].rfind("result:2:0:", 0), 0u);
  }
  SessionStatus::Instance().SetProvider(nullptr);
  SessionStatus::ResetInstance();
}

}  // namespace
}  // namespace tarvex::server
