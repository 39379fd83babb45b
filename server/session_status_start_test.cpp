#include <gtest/gtest.h>

#include "foundation/shared/host_interface_options.h"
#include "netclient/connection/connection_service.h"
#include "server/connection_manager.h"
#include "server/session_server.h"
#include "server/session_status.h"
#include "server/testing/recording_provider.h"
#include "settings/host_settings.h"
#include "settings/settings_controller.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::server {
namespace {

bool HasEntryNamed(const settings::SettingsController& controller, const std::string& name) {
  for (const auto& entry : controller.HostEntries()->Snapshot()) {
    if (entry->Text1() == name) return true;
  }
  return false;
}

class CountingProvider : public test::RecordingProvider {
 public:
  void Notify(int32_t code) override { calls.push_back("notify " + std::to_string(code)); }
  void Refresh() override { calls.push_back("refresh"); }
  std::vector<std::string> calls;
};

class SessionStatusStartTest : public settings::SettingsEnvironment {
 protected:
  void SetUp() override {
    settings::SettingsEnvironment::SetUp();
    SessionStatus::ResetInstance();
    foundation::HostInterfaceOptions::ResetInstance();
  }
  void TearDown() override {
    SessionStatus::SetManagerProvider(nullptr);
    SessionStatus::ResetInstance();
    foundation::HostInterfaceOptions::ResetInstance();
    settings::SettingsEnvironment::TearDown();
  }
};

// The host core's order: the initial preset, then the settings document, then Configure. The loaded
// endpoints survive the configuration (a preset there would replace the list) and are what a later save writes.
TEST_F(SessionStatusStartTest, TheInitialPresetRunsBeforeTheDocumentIsLoaded) {
  auto options = foundation::HostInterfaceOptions::Instance();
  options->SetMode2(foundation::HostOptionMode2{2});
  options->SetMode3(foundation::HostOptionMode3{7});
  auto& hub = SessionStatus::Instance();
  hub.Initialize();
  EXPECT_EQ(hub.PresetKind(), 2);
  EXPECT_EQ(hub.State(), 7);

  auto controller = settings::SettingsController::Instance();
  auto entry = std::make_shared<settings::HostSettings>();
  entry->SetText1("loaded");
  // What the document load puts into the preset's stores.
  controller->InsertHostEntry(entry, 0);
  ASSERT_TRUE(HasEntryNamed(*controller, "loaded"));

  hub.Configure(nullptr, true);
  hub.Initialize();
  EXPECT_TRUE(HasEntryNamed(*controller, "loaded"));
  EXPECT_NE(controller->SaveToText().find("loaded"), std::string::npos);
  EXPECT_EQ(hub.PresetKind(), 2);
}

TEST_F(SessionStatusStartTest, ConfigureChoosesTheProviderOutsideTheStartedSpan) {
  CountingProvider manager;
  SessionStatus::SetManagerProvider([&] { return &manager; });
  auto& hub = SessionStatus::Instance();
  hub.Configure(nullptr, false);
  EXPECT_TRUE(hub.IsInitialized());
  EXPECT_EQ(SessionStatus::CurrentProvider(), &manager);
  hub.Start();
  hub.Configure(nullptr, true);  // refused while started
  EXPECT_EQ(SessionStatus::CurrentProvider(), &manager);
  hub.Stop();
  hub.Configure(nullptr, true);
  EXPECT_EQ(SessionStatus::CurrentProvider(), SessionServer::Instance().get());
}

// Without a registered source, the hub configured without the session server takes the process-wide
// connection manager (not started here: Start is the hub's).
TEST_F(SessionStatusStartTest, ConfigureWithoutTheServerTakesTheProcessWideConnectionManager) {
  SessionStatus::SetManagerProvider(nullptr);
  auto& hub = SessionStatus::Instance();
  hub.Configure(nullptr, false);
  EXPECT_EQ(SessionStatus::CurrentProvider(), &ConnectionManager::Instance());
  EXPECT_FALSE(ConnectionManager::Instance().HasWorker());
}

TEST_F(SessionStatusStartTest, SettingsChangesReachTheProviderAndTheService) {
  CountingProvider provider;
  auto& hub = SessionStatus::Instance();
  hub.SetProvider(&provider);
  struct Case {
    int32_t code;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {5, {"refresh"}}, {28, {"refresh", "notify 8"}}, {91, {}}, {92, {}}, {93, {}}, {94, {"refresh"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    provider.calls.clear();
    hub.OnSettingsChanged(c.code);
    EXPECT_EQ(provider.calls, c.calls);
  }
  settings::SettingsController::Instance()->SetLabel("front desk");
  hub.OnSettingsChanged(1);
  EXPECT_EQ(netclient::ConnectionService::Instance().Label(), "front desk");
  hub.SetProvider(nullptr);
}

// A host session's teardown lets the process-wide connection service go, on a thread of its own, while the
// hub may still be started: the hub's stop leaves the service it subscribed to (which it keeps alive until
// then), not whichever one the process-wide slot holds or makes by then.
TEST_F(SessionStatusStartTest, StopLeavesTheServiceItSubscribedToAfterThatServiceWasLetGo) {
  CountingProvider provider;
  auto& hub = SessionStatus::Instance();
  hub.SetProvider(&provider);
  const auto service = netclient::ConnectionService::InstancePtr();
  hub.Start();
  ASSERT_TRUE(hub.IsStarted());
  EXPECT_TRUE(service->ConnectionFailed.HasSubscribers());
  netclient::ConnectionService::ReleaseInstance();
  hub.Stop();
  EXPECT_FALSE(service->ConnectionFailed.HasSubscribers());
  EXPECT_FALSE(service->SettingsChanged.HasSubscribers());
  hub.SetProvider(nullptr);
}

}  // namespace
}  // namespace tarvex::server
