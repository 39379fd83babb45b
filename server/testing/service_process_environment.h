#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "netclient/connection/connection_service.h"
#include "netclient/connection/session_manager.h"
#include "netclient/connection/startup.h"
#include "netclient/protocol/security_channel_handler.h"
#include "server/remote_session_owner.h"

namespace tarvex::server::test {

// Starts a test process as the host's programs start, with the remote sessions served through the real
// connection service. The process's stores live in a folder of the test, never in the user's data folder.
class ServiceProcessEnvironment : public ::testing::Environment {
 public:
  // acceptAnyRole: the loopback pair's accepting end takes whatever role the connecting end announces.
  ServiceProcessEnvironment(std::string folderPrefix, bool acceptAnyRole)
      : folderPrefix_(std::move(folderPrefix)), acceptAnyRole_(acceptAnyRole) {}

  void SetUp() override {
    const auto home = std::filesystem::temp_directory_path() / (folderPrefix_ + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("TARVEX_APP_GROUP_HOME", home.c_str(), 1);
    netclient::Startup::StartProcess();
    netclient::SessionManager::SetChannelHandlerFactory(
        [] { return std::make_shared<netclient::SecurityChannelHandler>(); });
    RemoteSessionOwner::Install(netclient::ConnectionService::Instance());
    if (acceptAnyRole_) netclient::SessionManager::SetRoleCheck([](std::string_view) { return true; });
  }

 private:
  std::string folderPrefix_;
  bool acceptAnyRole_;
};

}  // namespace tarvex::server::test
