/*
 * Runs an App over fake host services and checks what it keeps after initialisation, how it fails,
 * and where window events arrive. The fakes count reads and record calls, so the tests can compare
 * exact sequences. The host session and the settings controller are process-wide, so the fixture
 * resets both around each test; otherwise one test's store would be found by the next.
 */
#include "app/ui/app.h"

#include <gtest/gtest.h>

#include "app/testing/fake_app_parts.h"
#include "host/core/host_session.h"
#include "host/core/shared_store.h"
#include "foundation/platform/ios_platform_info.h"
#include "settings/settings_controller.h"

namespace tarvex::app {
namespace {

class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    // The settings document names the platform it was written on.
    foundation::PlatformInfo::SetCurrent(std::make_shared<foundation::IosPlatformInfo>());
    host::HostSession::ResetForTesting();
    settings::SettingsController::ResetInstance();
  }
  // Runs after the test body's App has been destroyed, and its destructor has drained the saves
  // that use these objects.
  ~AppTest() override {
    host::HostSession::ResetForTesting();
    settings::SettingsController::ResetInstance();
  }

  std::shared_ptr<testing::FixedHostServices> services_ = std::make_shared<testing::FixedHostServices>();
};

TEST_F(AppTest, InitializeRunsOnceAndKeepsWhatTheServicesGave) {
  services_->environment->context = std::string("the connection context");
  App app(services_);
  EXPECT_TRUE(app.IsInitialized());
  EXPECT_EQ(App::Current(), &app);
  EXPECT_EQ(app.Environment(), services_->environment);
  EXPECT_EQ(app.ConfigStore(), services_->environment->store);
  EXPECT_EQ(app.StatusMonitor(), services_->monitor);
  EXPECT_EQ(app.SharedStore(), host::HostSession::SharedStore());
  EXPECT_TRUE(app.SharedStore()->HostSettingsLoaded());
  ASSERT_EQ(app.ConnectionContext().type(), typeid(std::string));
  EXPECT_EQ(std::any_cast<std::string>(app.ConnectionContext()), "the connection context");
  // The count is taken after construction, so an unchanged value later shows that the second
  // Initialize returned before reading either set of services.
  const int reads = services_->environmentReads;

  testing::FixedHostServices other;
  app.Initialize(other);
  EXPECT_EQ(other.environmentReads, 0);
  EXPECT_EQ(services_->environmentReads, reads);
  EXPECT_EQ(app.Environment(), services_->environment);
  EXPECT_EQ(std::any_cast<std::string>(app.ConnectionContext()), "the connection context");
}

TEST_F(AppTest, AnEarlierStoreKeepsItsModeWhateverTheDeviceSays) {
  auto first = std::make_shared<foundation::MemoryConfigStore>();
  // Mode 2 and preset 1 are set first; the App then passes its own values and the environment's
  // store, yet all three checks still find the earlier ones.
  host::HostSession::Initialize(first, 2, 7, 1, false);
  App app(services_, std::make_shared<testing::FixedDevice>("Other", platform::DeviceKind::Tablet));
  EXPECT_EQ(app.SharedStore()->Mode(), 2);
  EXPECT_EQ(app.SharedStore()->QualityPreset(), 1);
  EXPECT_EQ(app.SharedStore()->Store(), first);
}

TEST_F(AppTest, FailedInitializeLeavesTheAppUninitialized) {
  // The environment is still there, so the throw comes from the status monitor check, before the
  // host session is initialised.
  services_->monitor = nullptr;
  EXPECT_THROW(App app(services_), std::logic_error);
}

TEST_F(AppTest, WindowEventsReachTheEnvironmentThePageAndTheStore) {
  App app(services_);
  auto launcher = std::make_shared<testing::RecordingLauncher>();
  auto& page = app.CreateWindow(launcher, nullptr);
  EXPECT_EQ(app.StartPage(), &page);

  App::StartRequestHandled = true;
  app.OnWindowCreated();
  EXPECT_FALSE(App::StartRequestHandled);
  app.OnWindowActivated();
  app.OnWindowDeactivated();

  page.ApplyStatus([] {
    foundation::BroadcastStatus viewer;
    viewer.SetState(8, 1);
    return viewer;
  }());
  // The flag must be set here, or its being false after the stop would prove nothing about the
  // page.
  ASSERT_TRUE(page.ViewerSeen());
  std::optional<std::string> document;
  services_->environment->store->GetValue(host::SharedStore::kHostSettingsKey, document);
  // No document exists yet, so the one found later was written by the stop.
  ASSERT_FALSE(document.has_value());
  app.OnWindowStopped();
  // The save runs on another thread; reading the store without this wait would race with it.
  app.DrainBackgroundWork();
  EXPECT_FALSE(page.ViewerSeen());
  services_->environment->store->GetValue(host::SharedStore::kHostSettingsKey, document);
  EXPECT_TRUE(document.has_value());

  App::StartRequestHandled = true;
  app.OnWindowResumed();
  EXPECT_FALSE(App::StartRequestHandled);
  app.OnWindowDestroying();
  // Creation adds no entry. Activation and resuming each give "activated", stopping and destroying
  // each give "stopped", which with one "deactivated" makes five.
  EXPECT_EQ(services_->environment->calls,
            (std::vector<std::string>{"activated", "deactivated", "stopped", "activated", "stopped"}));
}

}  // namespace
}  // namespace tarvex::app
