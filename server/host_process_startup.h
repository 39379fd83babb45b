#pragma once

#include "netclient/connection/startup.h"

namespace tarvex::foundation {
class IosEnvironment;
}

namespace tarvex::server {

// The start-up every host program shares: netclient's process step, then what the hub's sessions need to be
// served. Connections the peer opens get a secured channel and a remote session as their message session;
// without these the hub answers no remote call on them.
class HostProcessStartup {
 public:
  // netclient::Startup::StartProcess, then ServeSessions.
  static void StartProcess();
  // Both start-up steps (netclient::Startup::Start), then ServeSessions.
  static netclient::Startup::Identity Start(foundation::IosEnvironment& environment, bool firstLogSet);
  // Installs the channel handler factory and makes remote sessions the message sessions of the process-wide
  // connection service, also of one made again after a stack's teardown. Repeating it is harmless.
  static void ServeSessions();
};

}  // namespace tarvex::server
