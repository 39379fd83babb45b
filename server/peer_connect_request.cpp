/*
 * Builds the JSON text that asks a connected peer for a connection, and runs it as a remote call
 * on that peer's session. Build and Run are separate steps joined only by the text: Run checks the
 * session, leaves the request and identity with the connection, then sends the call and waits for
 * its result.
 */
#include "server/peer_connect_request.h"

#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "foundation/platform/platform_info.h"
#include "messaging/server/remote_call.h"
#include "messaging/server/session_manager_connection.h"
#include "netclient/connection/connection_kinds.h"
#include "netclient/errors/endpoint_exception.h"
#include "server/remote_session.h"
#include "server/session_status.h"

namespace tarvex::server {

std::string PeerConnectRequest::Build(const std::string& host, const foundation::PlatformInfo& platform,
                                      const settings::SettingsController& controller,
                                      const settings::ExtendedSettings& extended, const PortLookup& findPort) {
  std::vector<std::pair<std::string, std::string>> values;
  SessionStatus::FillConnectionInfo(values, platform, controller, extended);
  values.emplace_back(std::string(kHostKey), host);
  values.emplace_back(std::string(kMachineKey), platform.MachineName());
  int32_t kind = 0;
  try {
    kind = netclient::ConnectionKinds::Parse(host);
  } catch (const netclient::EndpointException&) {
    kind = 0;  // names no kind: no listener to point the peer at
  }
  int32_t port = 0;
  // An empty findPort is tested first because calling an empty std::function throws; port is read
  // only after the lookup returned true.
  if (kind != 0 && findPort && findPort(kind, port)) values.emplace_back(std::string(kPortKey), std::to_string(port));
  // In the order written, not sorted by key.
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  // A repeated key keeps its first place but takes the later value.
  for (auto& [key, value] : values) document[key] = std::move(value);
  return document.dump();
}

bool PeerConnectRequest::IsReady(const messaging::MessageServer& session) {
  return session.OpenFlag() && !session.IsStopping() && !session.IsResetPending();
}

void PeerConnectRequest::HandOver(messaging::SessionConnection* connection, const std::string& request,
                                  const foundation::Guid& identity) {
  auto* link = dynamic_cast<messaging::SessionManagerConnection*>(connection);
  // The cast also gives null for a null connection, so another kind of connection is passed over
  // quietly and Run still sends its call.
  if (!link || !link->Manager()) return;
  link->Manager()->SetConnectionContext(request);
  link->Manager()->SetConnectionIdentifier(identity.ToMemoryLayout());
}

ConnectionManagerEnvironment::PeerAttempt PeerConnectRequest::Run(RemoteSession& peer, const std::string& request,
                                                                   const foundation::Guid& identity,
                                                                   std::chrono::milliseconds limit) {
  if (!IsReady(peer)) return {kNotReady, true};
  HandOver(peer.Connection().get(), request, identity);
  messaging::RemoteCall call(&peer, kMethod);
  call.AddString(request);
  call.AddString(identity.ToString());
  const int32_t result = call.Invoke(limit);
  // Only a missing answer counts as refused here; a result of 7 gives {7, false}, and a failure
  // code from the peer is passed on the same way.
  return {result, result == kNoAnswer};
}

}  // namespace tarvex::server
