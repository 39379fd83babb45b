#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "transport/common/listening_transport.h"
#include "transport/common/server_role_tls_transport.h"
#include "transport/common/transport.h"
#include "transport/common/transport_kind.h"

namespace tarvex::netclient {

// The process-wide registry of transport factories by transport kind: connection-side factories (kinds 1 to
// 4), server-side (listening) factories (kind 3), and one slot for the TLS server-role factory that the
// protocol session uses to secure its stream. Each transport registers its factories at start-up; the
// connection layer and the protocol session then create transports through it. The registry owns its maps and
// keeps every factory for the life of the process; nothing is ever removed.
//
// Threads: it takes no lock. All registration must finish at start-up, before any thread looks a kind up;
// lookups may then run on any threads at once.
class KeyedActionTable {
 public:
  // The one registry of the process, created on first use (empty) and kept until the process ends.
  static KeyedActionTable& Instance();

  // A registry of its own, for tests.
  KeyedActionTable() = default;
  KeyedActionTable(const KeyedActionTable&) = delete;
  KeyedActionTable& operator=(const KeyedActionTable&) = delete;

  // Adds a connection-side factory. A kind already registered throws std::invalid_argument with
  // NetClientStrings::Text14() and leaves the table unchanged; so does an empty factory.
  void AddPrimary(transport::TransportKind kind, std::shared_ptr<transport::TransportFactory> factory);
  // The same on the server side, with NetClientStrings::Text16().
  void AddSecondary(transport::TransportKind kind,
                    std::shared_ptr<transport::ListeningTransportFactory> factory);
  // Replaces the TLS server-role factory; the last one given stays. An empty factory empties the slot.
  void SetTlsServerFactory(std::shared_ptr<transport::ServerRoleTlsTransportFactory> factory);

  // The slot factory's new transport; none when the slot is empty (or the factory gives none).
  std::shared_ptr<transport::ServerRoleTlsTransport> CreateTlsServer() const;
  // The connection-side factory's transport for the kind, which may be none. No factory for the kind throws
  // EndpointException (result code 0xC004C000, logged when built).
  std::shared_ptr<transport::Transport> InvokePrimary(transport::TransportKind kind) const;
  // The server-side factory's listener for the kind, which may be none. No factory throws NetClientException
  // with NetClientStrings::Text12() (logged when built).
  std::shared_ptr<transport::ListeningTransport> InvokeSecondary(transport::TransportKind kind) const;

 private:
  std::map<transport::TransportKind, std::shared_ptr<transport::TransportFactory>> primary_;
  std::map<transport::TransportKind, std::shared_ptr<transport::ListeningTransportFactory>> secondary_;
  std::shared_ptr<transport::ServerRoleTlsTransportFactory> tlsServer_;
};

}  // namespace tarvex::netclient
