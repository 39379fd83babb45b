#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "transport/common/accepted_connection.h"
#include "transport/common/transport_kind.h"

namespace tarvex::transport {

// The listening side of a transport kind, created per scheme kind through the server-side factory table.
class ListeningTransport {
 public:
  virtual ~ListeningTransport() = default;

  // Starts listening on port (0 or -1: any free port) and returns the bound port; throws on failure.
  // Listening again while listening returns the bound port and changes nothing.
  virtual int32_t Listen(int32_t port) = 0;
  // The bound port (0 before the first successful Listen); keeps its value after Stop.
  virtual int32_t Port() const = 0;
  virtual TransportKind Kind() const = 0;
  virtual bool IsListening() const = 0;
  // The next accepted client, or none when the accepted connection was not usable. Fails with
  // ConnectionClosedException when not listening.
  virtual asio::awaitable<std::optional<AcceptedConnection>> AcceptAsync() = 0;
  // Stops listening; a pending accept fails. Nothing happens when not listening.
  virtual void Stop() = 0;
};

class ListeningTransportFactory {
 public:
  virtual ~ListeningTransportFactory() = default;
  virtual std::shared_ptr<ListeningTransport> Create(TransportKind kind) = 0;
};

}  // namespace tarvex::transport
