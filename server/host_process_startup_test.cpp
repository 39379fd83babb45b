/*
 * Checks that one registration reaches both the connection service that exists at that moment and
 * the one created after a release. The state under test is process-wide, so the test clears it
 * before and after.
 */
#include "server/host_process_startup.h"

#include <gtest/gtest.h>

#include <memory>

#include "netclient/connection/connection_service.h"
#include "netclient/connection/session_manager.h"

namespace tarvex::server {
namespace {

// Fetches the instance anew on each call, so after a release it looks at the new service.
bool ServesRemoteSessions() { return netclient::ConnectionService::Instance().Factory().HasOwnerFactory(); }

TEST(HostProcessStartupTest, ServesMessageSessionsAlsoAfterTheServiceIsMadeAgain) {
  netclient::ConnectionService::ReleaseInstance();
  netclient::SessionManager::SetChannelHandlerFactory(nullptr);
  netclient::ConnectionService::SetProcessOwnerFactory(nullptr);
  // This also creates the service before the registration below, which makes the first check cover
  // an existing instance.
  ASSERT_FALSE(netclient::ConnectionService::Instance().Factory().HasOwnerFactory());

  HostProcessStartup::ServeSessions();
  EXPECT_TRUE(netclient::SessionManager::ChannelHandlerFactory());
  EXPECT_NE(netclient::SessionManager::ChannelHandlerFactory()(), nullptr);
  // The service that existed already gets it, and so does the one a stack's teardown leaves to be made again.
  EXPECT_TRUE(ServesRemoteSessions());
  netclient::ConnectionService::ReleaseInstance();
  EXPECT_TRUE(ServesRemoteSessions());

  netclient::ConnectionService::SetProcessOwnerFactory(nullptr);
  netclient::SessionManager::SetChannelHandlerFactory(nullptr);
  netclient::ConnectionService::ReleaseInstance();
}

}  // namespace
}  // namespace tarvex::server
