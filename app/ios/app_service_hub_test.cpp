#include "app/ios/app_service_hub.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/ios/app_delegate.h"
#include "app/ios/app_group_test_fixture.h"
#include "foundation/testing/scoped_environment_variable.h"
#include "host/core/host_session.h"
#include "host/core/shared_store.h"
#include "settings/settings_controller.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::app {
namespace {

// Each test gets an app group folder of its own, so the hub's environment opens a fresh store.
class AppHeadTest : public AppGroupTestFixture {
 protected:
  AppHeadTest() : AppGroupTestFixture("tarvex_app_head_") {}
};

TEST_F(AppHeadTest, TheHubIsMadeOnceEvenWhenFirstReadFromTwoThreads) {
  const int before = AppServiceHub::Constructions();
  AppHostServices services;
  std::shared_ptr<IAppEnvironment> seen[2];
  std::thread a([&] { seen[0] = services.Environment(); });
  std::thread b([&] { seen[1] = services.Environment(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(services.Environment(), seen[0]);
  EXPECT_EQ(AppServiceHub::Constructions(), before + 1);
  EXPECT_NE(services.StatusMonitor(), nullptr);
}

TEST_F(AppHeadTest, EnteringTheBackgroundFirstMakesTheHubAndTheSharedStoreInModeTwo) {
  AppDelegate delegate;
  EXPECT_THROW(host::HostSession::SharedStore(), std::logic_error);
  delegate.DidEnterBackground();
  const auto store = host::HostSession::SharedStore();
  EXPECT_EQ(store->Mode(), 2);
  EXPECT_EQ(store->Store(), AppServiceHub::Instance().Environment()->ConfigStore());
}

// The app's start path keeps the shared settings document current: a settled change is saved.
TEST_F(AppHeadTest, ASettledSettingsChangeIsSavedAfterTheAppsStartPath) {
  const auto platform = foundation::PlatformInfo::Current();
  foundation::PlatformInfo::SetCurrent(std::make_shared<settings::FixedPlatformInfo>());
  settings::SettingsController::ResetInstance();
  AppDelegate delegate;
  delegate.DidEnterBackground();
  const auto store = host::HostSession::SharedStore()->Store();
  settings::SettingsController::Instance()->SetLabel("front desk settled");
  std::optional<std::string> document;
  for (int i = 0; i < 500; ++i) {
    store->GetValue(host::SharedStore::kHostSettingsKey, document);
    if (document && document->find("front desk settled") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(document);
  EXPECT_NE(document->find("front desk settled"), std::string::npos);
  settings::SettingsController::ResetInstance();
  foundation::PlatformInfo::SetCurrent(platform);
}

TEST_F(AppHeadTest, OpenUrlHandsTheTextOnOnceAndAnswersTrue) {
  int handed = 0;
  auto environment = std::make_shared<AppEnvironment>();
  environment->UrlOpened.Subscribe([&](const std::string&) { ++handed; });
  AppDelegate delegate([&] { return environment; });

  EXPECT_TRUE(delegate.OpenUrl(std::nullopt));
  EXPECT_EQ(handed, 0);
  EXPECT_FALSE(environment->LastOpenedUrl());

  EXPECT_TRUE(delegate.OpenUrl("tarvex://start?id=7"));
  EXPECT_EQ(handed, 1);
  EXPECT_EQ(environment->LastOpenedUrl(), "tarvex://start?id=7");
}

// A start link carries its request in the query: the log keeps the URL's place, never its values.
TEST(AppDelegateLogTest, TheLoggedUrlLeavesOutQueryFragmentAndUserInformation) {
  const std::pair<const char*, const char*> cases[] = {
      {"tarvex://start?ref=abc&inline=c2VjcmV0", "tarvex://start?..."},
      {"tarvex://start", "tarvex://start"},
      {"https://user:pa55@host.example:8443/path?x=1#f", "https://host.example:8443/path?..."},
      {"https://host.example/a@b", "https://host.example/a@b"},
      {"tarvex:#secret", "tarvex:?..."},
      {"", ""},
  };
  for (const auto& [url, logged] : cases) EXPECT_EQ(AppDelegate::LoggedUrl(url), logged) << url;
}

TEST_F(AppHeadTest, AFailedHandOverAnswersFalseAndTheNextCallIsHandledAfresh) {
  auto environment = std::make_shared<AppEnvironment>();
  bool fail = true;
  environment->UrlOpened.Subscribe([&](const std::string&) {
    if (fail) throw std::runtime_error("busy");
  });
  AppDelegate delegate([&] { return environment; });
  EXPECT_FALSE(delegate.OpenUrl("tarvex://a"));
  fail = false;
  EXPECT_TRUE(delegate.OpenUrl("tarvex://b"));
  AppDelegate noHub([]() -> std::shared_ptr<AppEnvironment> { throw std::runtime_error("no hub"); });
  EXPECT_FALSE(noHub.OpenUrl("tarvex://c"));
}

}  // namespace
}  // namespace tarvex::app
