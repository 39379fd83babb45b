#include "app/ios/app_builder.h"

#include <gtest/gtest.h>

#include "app/testing/fake_app_parts.h"
#include "foundation/platform/ios_platform_info.h"
#include "host/core/host_session.h"
#include "settings/settings_controller.h"

namespace tarvex::app {
namespace {

TEST(AppBuilderTest, TheUiStepMakesAppFromTheRegisteredServicesAndNamesTwoFonts) {
  host::HostSession::ResetForTesting();
  settings::SettingsController::ResetInstance();
  auto services = std::make_shared<testing::FixedHostServices>();
  AppBuilder builder;
  EXPECT_THROW(builder.Build(), std::logic_error);
  builder.Services().Register<IAppHostServices>(services);
  auto built = UiBuilderStep(builder).Build();
  ASSERT_NE(built.app, nullptr);
  EXPECT_EQ(built.app->StatusMonitor(), services->monitor);
  ASSERT_EQ(built.fonts.size(), 2u);
  EXPECT_EQ(built.fonts[0].Alias, kFontAlias);
  for (const auto& font : built.fonts) EXPECT_TRUE(std::filesystem::exists(font.File)) << font.File;
  built.app.reset();
  host::HostSession::ResetForTesting();
  settings::SettingsController::ResetInstance();
}

TEST(AppBuilderTest, ARegistryAnswersOnlyWhatWasRegistered) {
  ServiceRegistry registry;
  EXPECT_THROW(registry.Get<IAppHostServices>(), std::out_of_range);
  auto services = std::make_shared<testing::FixedHostServices>();
  registry.Register<IAppHostServices>(services);
  EXPECT_EQ(registry.Get<IAppHostServices>(), services);
}

}  // namespace
}  // namespace tarvex::app
