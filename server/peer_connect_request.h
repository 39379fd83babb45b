#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/config/guid.h"
#include "server/connection_manager_environment.h"

namespace tarvex::foundation {
class PlatformInfo;
}
namespace tarvex::messaging {
class MessageServer;
class SessionConnection;
}  // namespace tarvex::messaging
namespace tarvex::settings {
class ExtendedSettings;
class SettingsController;
}  // namespace tarvex::settings

namespace tarvex::server {

class RemoteSession;

// An attempt through a connected peer: the host asks the peer, over the peer's session, to connect the entry
// (remote call 101). The request is a key/value document (a JSON object of texts): the hub's connection
// information (SessionStatus::FillConnectionInfo, for the controller of the entry's profile), then the
// entry's host (its connection kind name) under kHostKey, the device's network name under kMachineKey and,
// when the host has a listener of that kind, the listener's port under kPortKey.
//
// Threads: Run blocks for the call; the connection manager's worker runs it on its own thread.
class PeerConnectRequest {
 public:
  static constexpr uint32_t kMethod = 101;
  static constexpr std::string_view kHostKey = "Host";
  static constexpr std::string_view kMachineKey = "MachineName";
  static constexpr std::string_view kPortKey = "Port";
  static constexpr int32_t kNotReady = static_cast<int32_t>(0x80004005u);
  static constexpr int32_t kNoAnswer = static_cast<int32_t>(0x8A0F010Cu);

  // The port of the host's listener of a connection kind; false when none listens.
  using PortLookup = std::function<bool(int32_t kind, int32_t& port)>;

  // The document's text. A host that names no connection kind has no port entry.
  static std::string Build(const std::string& host, const foundation::PlatformInfo& platform,
                           const settings::SettingsController& controller,
                           const settings::ExtendedSettings& extended, const PortLookup& findPort);

  // The peer's message session takes an attempt only when it is open, not stopping and has no reset pending.
  static bool IsReady(const messaging::MessageServer& session);

  // Hands the request and the entry's identity to the session's connection (when it is a session manager's:
  // its connection context and identifier), then runs call 101 with the request and the identity's text and
  // waits at most limit. Refused with 0x80004005 when the session is not ready (nothing is sent), and with
  // 0x8A0F010C when no answer came in time; otherwise the call's result.
  static ConnectionManagerEnvironment::PeerAttempt Run(RemoteSession& peer, const std::string& request,
                                                       const foundation::Guid& identity,
                                                       std::chrono::milliseconds limit);
  static void HandOver(messaging::SessionConnection* connection, const std::string& request,
                       const foundation::Guid& identity);
};

}  // namespace tarvex::server
