#pragma once

#include <any>
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "foundation/common/byte_stream.h"
#include "transport/common/certificate_options.h"
#include "transport/common/connection_info.h"
#include "transport/common/transport_kind.h"

namespace tarvex::transport {

// What the caller of a connect passes beyond kind, host and port.
struct ConnectOptions {
  // The connection entry's certificate options; none means system and user trust only.
  std::optional<CertificateOptions> Certificate;
  // Told progress values while connecting (9200 when a gateway is used); may be empty.
  std::function<void(int32_t)> Progress;
  // The one limit of the whole attempt (resolution, TCP connect, gateway exchange, TLS handshake, WebSocket
  // upgrade); zero: the connector's limit (15 s by default). On expiry the attempt fails with
  // SocketException 10060 (timed out) and its socket is closed.
  std::chrono::milliseconds TimeLimit{0};
};

// The connection object that a transport factory creates for one connection, or that a listener hands over
// for an accepted client. The connection layers use only this interface; TCP, TLS and WebSocket transports
// implement it.
//
// Threads: every member may be called from any thread; the transport guards its fields with a private lock
// that it never holds across an await or a network call.
class Transport {
 public:
  virtual ~Transport() = default;

  virtual TransportKind Kind() const = 0;

  // Connects to host and port for the given kind. A kind this transport does not serve fails with
  // std::invalid_argument before any network activity. Socket failures arrive as SocketException, whose
  // number maps to a cause with SocketErrorToCause; certificate failures as CertificateFailureException.
  virtual asio::awaitable<ConnectionInfo> ConnectAsync(TransportKind kind, std::string host, int32_t port,
                                                       ConnectOptions options) = 0;

  // The connected byte stream; fails when disposed or closed.
  virtual std::shared_ptr<foundation::ByteStream> Stream() = 0;
  virtual bool IsConnected() = 0;

  // The owner's transport flag, given once right after creation; stored for the owner, never read here.
  virtual void ApplyFlag(bool flag) = 0;
  virtual bool TransportFlag() const = 0;
  // Whether the protocol writer flushes after each send; stored for the owner.
  virtual bool AutoFlush() const = 0;
  virtual void SetAutoFlush(bool value) = 0;

  // Ends the connection; abortive resets it instead of a graceful end. Unlike the transports' own Close,
  // this member tolerates a transport that is already closed or disposed, since the session and its owner
  // may both end it.
  virtual void Close(bool abortive) = 0;

  // The stream channel's version question; false for the transports of this layer.
  virtual bool Query() const = 0;
  // 1: the transport is paused while a security provider negotiates.
  virtual int32_t Mode() const = 0;
  virtual void SetPaused(bool paused) = 0;
  // Handed unchanged to the security provider: the peer certificate's DER bytes for TLS, else empty.
  virtual std::any NegotiationInput() = 0;
  // The value the security provider produced.
  virtual void InstallValue(int32_t value) = 0;

  // One line describing the secured connection, or none when there is nothing to describe.
  virtual std::optional<std::string> Description() = 0;

  // Releases what the transport owns; idempotent. Every later operation fails with ObjectDisposedException.
  virtual void Dispose() noexcept = 0;
};

// Creates connection transports for the kinds it was registered under.
class TransportFactory {
 public:
  virtual ~TransportFactory() = default;
  // A new transport for the kind, or none when the factory does not serve it.
  virtual std::shared_ptr<Transport> Create(TransportKind kind) = 0;
};

}  // namespace tarvex::transport
