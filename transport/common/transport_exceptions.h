#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

#include "foundation/errors/exception_base.h"
#include "transport/common/peer_certificate_status.h"

namespace tarvex::transport {

// An operation on a disposed transport.
class ObjectDisposedException : public foundation::ExceptionBase {
 public:
  explicit ObjectDisposedException(const std::string& objectName);
};

// An operation on a closed connection, or an accept without a listener.
class ConnectionClosedException : public foundation::ExceptionBase {
 public:
  ConnectionClosedException();
};

// A client that is not connected where it must be; the raiser logs it.
class NotConnectedException : public foundation::ExceptionBase {
 public:
  NotConnectedException();
};

// A connect that failed without a socket error number to describe it.
class ConnectFailedException : public foundation::ExceptionBase {
 public:
  ConnectFailedException();
};

// A TLS handshake that failed before any certificate was examined.
class TlsFailureException : public foundation::ExceptionBase {
 public:
  explicit TlsFailureException(std::exception_ptr inner = nullptr);
};

// A TLS handshake that failed over the peer's certificate. Its message is the catalogue text of the
// certificate's cause code, its result code is that cause, and it keeps the certificate's facts, so that the
// connection layers can report both without knowing the transport.
class CertificateFailureException : public foundation::ExceptionBase {
 public:
  explicit CertificateFailureException(PeerCertificateStatus status);
  const PeerCertificateStatus& Status() const { return status_; }

 private:
  PeerCertificateStatus status_;
};

// A call in a state that does not allow it.
class InvalidOperationException : public foundation::ExceptionBase {
 public:
  explicit InvalidOperationException(std::string message);
};

// A connect for a kind the transport does not serve; thrown before any network activity by every transport.
class WrongTransportKindException : public std::invalid_argument {
 public:
  WrongTransportKindException(int32_t kind, const char* transportName);
};

// A socket or name-resolution failure. SocketErrorCode is the failure's Windows Sockets number, the numbering
// that SocketErrorToCause maps; the system error is kept as the std::system_error.
class SocketException : public std::system_error {
 public:
  SocketException(int32_t socketErrorCode, std::error_code error);
  int32_t SocketErrorCode() const { return socketErrorCode_; }

 private:
  int32_t socketErrorCode_;
};

}  // namespace tarvex::transport
