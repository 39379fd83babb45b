/*
 * Runs netclient's own start-up first and then registers two process-wide factories, one for
 * channel handlers and one for session owners. Both entry points end in the same registration
 * step, so a host gets it whichever one it calls.
 */
#include "server/host_process_startup.h"

#include <memory>

#include "netclient/connection/connection_service.h"
#include "netclient/connection/session_manager.h"
#include "netclient/protocol/security_channel_handler.h"
#include "server/remote_session_owner.h"

namespace tarvex::server {

void HostProcessStartup::StartProcess() {
  netclient::Startup::StartProcess();
  ServeSessions();
}

netclient::Startup::Identity HostProcessStartup::Start(foundation::IosEnvironment& environment, bool firstLogSet) {
  auto identity = netclient::Startup::Start(environment, firstLogSet);
  ServeSessions();
  return identity;
}

void HostProcessStartup::ServeSessions() {
  // Each call of the factory makes a new handler, so no two calls share one.
  netclient::SessionManager::SetChannelHandlerFactory(
      [] { return std::make_shared<netclient::SecurityChannelHandler>(); });
  netclient::ConnectionService::SetProcessOwnerFactory(&RemoteSessionOwner::Create);
}

}  // namespace tarvex::server
