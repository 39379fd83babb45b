#pragma once

#include <cstdint>
#include <memory>

#include "foundation/common/event.h"
#include "netclient/connection/connection.h"
#include "netclient/connection/connection_service.h"
#include "server/session_events.h"
#include "server/session_status.h"

namespace tarvex::server {

// One attached connection and the hub's subscriptions to it and to its session's events.
struct SessionStatus::Attached {
  std::shared_ptr<netclient::Connection> Connection;
  // The owner of the connection's session when it offers the session events; kept alive by the connection.
  SessionEventSource* Source = nullptr;
  foundation::EventToken Closed;
  foundation::EventToken Added, Removed, Described, Ended, Current, Mask, Masks;
  // Set by OnSessionAdded, removed by OnSessionRemoved.
  foundation::EventToken Identity, IdentityRenewed;
};

// The hub's subscriptions while started.
struct SessionStatus::Subscriptions {
  // The service subscribed to, held: another thread may let the process-wide one go (a host session's
  // teardown releases it) while the hub still unsubscribes.
  std::shared_ptr<netclient::ConnectionService> Service;
  foundation::EventToken ServiceFailed, ServiceSettings, ControllerChanged, ExtendedChanged;
  foundation::EventToken WatcherLost, WatcherRestored;
  uint64_t SettingsNotice = 0;
  uint64_t SessionsNotice = 0;
};

}  // namespace tarvex::server
