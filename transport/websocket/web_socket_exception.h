#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/errors/cause_code.h"
#include "foundation/errors/port_exception.h"
#include "transport/common/peer_certificate_status.h"
#include "transport/common/transport_endpoint.h"

namespace tarvex::transport {

// Protocol violations and refused upgrades. Cause() is the failure cause (also the result value).
class WebSocketException : public foundation::PortException {
 public:
  WebSocketException(const std::string& message, int32_t cause);
  int32_t Cause() const { return cause_; }

 private:
  int32_t cause_;
};

// The cause for an HTTP gateway's refusal status: 407 asks for credentials, every other status is a refusal.
int32_t GatewayRefusalCause(std::string_view status);

// The connection ended where more bytes were due, or the stream is faulted.
class WebSocketIOException : public foundation::PortException {
 public:
  explicit WebSocketIOException(const std::string& message);
};

// A read after the peer's close frame.
class WebSocketClosedException : public foundation::PortException {
 public:
  WebSocketClosedException();
};

// A malformed HTTP header block.
class WebSocketFormatException : public foundation::PortException {
 public:
  explicit WebSocketFormatException(const std::string& message);
};

// Data operations before the upgrade, or writes after close.
class WebSocketStateException : public foundation::PortException {
 public:
  WebSocketStateException();
};

// A failed connection attempt, with what the attempt knew: the certificate status (when the TLS
// handshake got that far) and the gateway it went through (none for a direct attempt). Its message is the
// inner failure's.
class WebSocketConnectException : public foundation::PortException {
 public:
  WebSocketConnectException(std::exception_ptr inner, std::optional<PeerCertificateStatus> status,
                            std::optional<HostPort> gateway);
  const std::optional<PeerCertificateStatus>& CertificateStatus() const { return status_; }
  const std::optional<HostPort>& Gateway() const { return gateway_; }

 private:
  std::optional<PeerCertificateStatus> status_;
  std::optional<HostPort> gateway_;
};

}  // namespace tarvex::transport
