#pragma once
// A test fixture whose every test gets an app group folder of its own, so the hub's environment opens a fresh
// store; the hub and the host session start and end unmade.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/ios/app_service_hub.h"
#include "foundation/testing/scoped_environment_variable.h"
#include "host/core/host_session.h"

namespace tarvex::app {

class AppGroupTestFixture : public ::testing::Test {
 protected:
  explicit AppGroupTestFixture(const std::string& prefix)
      : root_(std::filesystem::temp_directory_path() /
              (prefix + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        groups_("TARVEX_APP_GROUP_HOME", (root_ / "groups").c_str()),
        config_("XDG_CONFIG_HOME", (root_ / "config").c_str()) {
    AppServiceHub::ResetForTesting();
    host::HostSession::ResetForTesting();
  }
  ~AppGroupTestFixture() override {
    AppServiceHub::ResetForTesting();
    host::HostSession::ResetForTesting();
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path root_;
  foundation::ScopedEnvironmentVariable groups_;
  foundation::ScopedEnvironmentVariable config_;
};

}  // namespace tarvex::app
