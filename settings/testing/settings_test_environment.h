/*
 * Makes settings tests independent of the machine they run on. FixedPlatformInfo answers with
 * constants, and SettingsEnvironment installs it as the process-wide platform provider on top of
 * the base fixture, then resets the host info holder and the two singletons. TearDown resets them
 * again and puts the saved provider back.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/config/config_test_fixture.h"
#include "foundation/platform/platform_info.h"
#include "settings/extended_settings.h"
#include "settings/host_info_holder.h"
#include "settings/settings_controller.h"

namespace tarvex::settings {

// A platform provider with fixed, recognisable answers.
class FixedPlatformInfo : public foundation::PlatformInfo {
 public:
  std::string OsDescription() const override { return "Fixed OS 1.2.3"; }
  std::string OsVersionText() const override { return "1.2.3"; }
  std::string OsName() const override { return "FixedOS"; }
  std::string MachineName() const override { return "fixed-host"; }
  std::string HardwareModel() const override { return "fixed-model"; }
  int32_t PlatformCode() const override { return 0x1234; }
  uint16_t ProcessorArchitecture() const override { return 12; }
};

// An in-memory configuration store, the fixed platform provider, a fresh preset word and fresh process-wide
// controller and extended settings; everything is put back afterwards.
class SettingsEnvironment : public foundation::ConfigFixture {
 protected:
  void SetUp() override {
    foundation::ConfigFixture::SetUp();
    // Must be read before SetCurrent below; otherwise TearDown would restore the fixed provider
    // and later tests would keep it.
    savedPlatform_ = foundation::PlatformInfo::Current();
    foundation::PlatformInfo::SetCurrent(std::make_shared<FixedPlatformInfo>());
    HostInfoHolder::Instance().ResetForTesting();
    SettingsController::ResetInstance();
    ExtendedSettings::ResetInstance();
  }
  void TearDown() override {
    SettingsController::ResetInstance();
    ExtendedSettings::ResetInstance();
    HostInfoHolder::Instance().ResetForTesting();
    foundation::PlatformInfo::SetCurrent(savedPlatform_);
    // The base fixture is set up first and torn down last, so the resets above still run inside
    // its environment.
    foundation::ConfigFixture::TearDown();
  }

 private:
  std::shared_ptr<foundation::PlatformInfo> savedPlatform_;
};

}  // namespace tarvex::settings
