/*
 * Runs the stack against the process-wide hub, server and connector objects, with a recording
 * provider attached to the hub where start and stop matter. The first test puts provider calls and
 * the stop event into one log, so a single comparison checks both count and order. The second
 * compares objects from before and after the release calls, and the third checks that the hub
 * takes the host options once.
 */
#include "server/session_stack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/shared/host_interface_options.h"
#include "netclient/connection/connection_service.h"
#include "netclient/connection/connector_controller.h"
#include "server/peer_calls.h"
#include "server/session_server.h"
#include "server/session_status.h"
#include "server/testing/recording_provider.h"
#include "settings/settings_controller.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::server {
namespace {

// Records its start and stop; a stop may run a step inside it (as the server's end notification does).
class StopProvider : public test::RecordingProvider {
 public:
  void Start() override { log.push_back("provider start"); }
  void Stop() override {
    log.push_back("provider stop");
    if (duringStop) duringStop();
  }
  std::vector<std::string> log;
  std::function<void()> duringStop;
};

class SessionStackTest : public settings::SettingsEnvironment {
 protected:
  void SetUp() override {
    settings::SettingsEnvironment::SetUp();
    SessionStatus::ResetInstance();
    SessionStack::ClearInstance();
  }
  void TearDown() override {
    // A test's provider is a local of its body and is already gone here. The hub holds a plain
    // pointer to it, and a reset hub is kept alive, so the pointer is cleared first.
    SessionStatus::Instance().SetProvider(nullptr);
    SessionStatus::ResetInstance();
    SessionStack::ClearInstance();
    SessionStackConfig::Instance().Reset();
    foundation::HostInterfaceOptions::ResetInstance();
    settings::SettingsEnvironment::TearDown();
  }
};

TEST_F(SessionStackTest, StopRequestedComesOnceAfterTheHubHasStopped) {
  StopProvider provider;
  auto& hub = SessionStatus::Instance();
  hub.SetProvider(&provider);
  auto stack = SessionStack::Instance();
  stack->StopRequested.Subscribe([&] {
    // Records the hub's state at the moment of the event: the plain text is logged only when the
    // hub no longer counts as started.
    provider.log.push_back(hub.IsStarted() ? "stop requested (hub started)" : "stop requested");
  });

  stack->Stop();  // never started
  EXPECT_TRUE(provider.log.empty());

  stack->Start();
  EXPECT_TRUE(stack->IsRunning());
  // The stop from inside the first (the server's end asking for it) does nothing.
  provider.duringStop = [&] { stack->Stop(); };
  // The flag goes false, the provider logs its stop and calls Stop again, which returns at once;
  // then the event is logged. With the start that makes three entries, and the next Stop adds
  // none.
  stack->Stop();
  stack->Stop();
  EXPECT_EQ(provider.log, (std::vector<std::string>{"provider start", "provider stop", "stop requested"}));

  // Started again: one more notification.
  provider.log.clear();
  provider.duringStop = nullptr;
  stack->Start();
  stack->Stop();
  EXPECT_EQ(provider.log, (std::vector<std::string>{"provider start", "provider stop", "stop requested"}));
}

TEST_F(SessionStackTest, ReleaseMakesTheStackNewButKeepsTheSettingsController) {
  const auto controller = settings::SettingsController::Instance();
  // A plain pointer is enough for the hub, since a reset one is not freed. The shared pointers
  // below keep the old objects alive, so a new object cannot reuse an address and look like the
  // old one.
  auto* hub = &SessionStatus::Instance();
  const auto server = SessionServer::Instance();
  const auto connector = netclient::ConnectorController::InstancePtr();
  const auto service = netclient::ConnectionService::InstancePtr();
  const auto stack = SessionStack::Instance();
  SessionStack::SetEnvironment(std::any(std::string("service")));
  SessionStack::SetInt16List({2});
  SessionStack::SetUpPlatform(std::any(std::string("service")));
  SessionStackConfig::Instance().SetServiceObject(std::any(std::string("service")));
  SessionStackConfig::Instance().SetStackSettings(controller);
  EXPECT_EQ(std::any_cast<std::shared_ptr<settings::SettingsController>>(service->Source()), controller);
  EXPECT_EQ(SessionStack::Int16List(), std::vector<int16_t>{2});

  // The host core's teardown order.
  SessionStack::ReleaseStatus();
  SessionStack::ReleaseServer();
  SessionStack::ClearEnvironment();
  SessionStack::ReleasePeerCalls();
  SessionStack::ReleaseConnector();
  SessionStack::ClearInstance();

  EXPECT_NE(&SessionStatus::Instance(), hub);
  EXPECT_NE(SessionServer::Instance(), server);
  EXPECT_NE(netclient::ConnectorController::InstancePtr(), connector);
  EXPECT_NE(netclient::ConnectionService::InstancePtr(), service);
  EXPECT_NE(SessionStack::Instance(), stack);
  EXPECT_FALSE(SessionStack::Environment().has_value());
  EXPECT_TRUE(PeerCalls::Instance().Snapshot().empty());
  EXPECT_EQ(settings::SettingsController::Instance(), controller);
}

TEST_F(SessionStackTest, RefreshOptionsInitializesTheHubOnceWithTheHostOptions) {
  auto options = foundation::HostInterfaceOptions::Instance();
  options->SetMode2(foundation::HostOptionMode2{2});
  options->SetMode3(foundation::HostOptionMode3{7});
  SessionServer::RefreshOptions();
  auto& hub = SessionStatus::Instance();
  EXPECT_TRUE(hub.IsInitialized());
  EXPECT_EQ(hub.PresetKind(), 2);
  EXPECT_EQ(hub.State(), 7);
  // The hub is already initialized with 2, so the 3 set here does not reach it: PresetKind stays 2
  // after the second refresh.
  options->SetMode2(foundation::HostOptionMode2{3});
  SessionServer::RefreshOptions();
  EXPECT_EQ(hub.PresetKind(), 2);
}

}  // namespace
}  // namespace tarvex::server
