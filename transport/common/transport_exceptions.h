#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

#include "transport/common/peer_certificate_status.h"

namespace tarvex::transport {

// Base of the transports' errors; carries a 32-bit result code.
class TransportException : public std::runtime_error {
 public:
  TransportException(const std::string& message, int32_t resultCode);
  int32_t ResultCode() const { return resultCode_; }

 private:
  int32_t resultCode_;
};

// An operation on a disposed transport.
class ObjectDisposedException : public TransportException {
 public:
  explicit ObjectDisposedException(const std::string& objectName);
};

// An operation on a closed connection, or an accept without a listener.
class ConnectionClosedException : public TransportException {
 public:
  ConnectionClosedException();
};

// A client that is not connected where it must be; logged by the raiser.
class NotConnectedException : public TransportException {
 public:
  NotConnectedException();
};

// The connect's own failure when no socket error number describes it.
class ConnectFailedException : public TransportException {
 public:
  ConnectFailedException();
};

// A TLS handshake that failed before any certificate was examined.
class TlsFailureException : public TransportException {
 public:
  TlsFailureException();
};

// A TLS handshake that failed over the peer's certificate. Its result code is the certificate's cause code,
// and it keeps the certificate's facts, so that the connection layers can report both.
class CertificateFailureException : public TransportException {
 public:
  explicit CertificateFailureException(PeerCertificateStatus status);
  const PeerCertificateStatus& Status() const { return status_; }

 private:
  PeerCertificateStatus status_;
};

// A call in a state that does not allow it.
class InvalidOperationException : public TransportException {
 public:
  explicit InvalidOperationException(const std::string& message);
};

// A socket or name-resolution failure. SocketErrorCode is the Windows Sockets number of the failure, the
// numbering that SocketErrorToCause maps.
class SocketException : public TransportException {
 public:
  SocketException(int32_t socketErrorCode, std::error_code error);
  int32_t SocketErrorCode() const { return socketErrorCode_; }
  std::error_code Error() const { return error_; }

 private:
  int32_t socketErrorCode_;
  std::error_code error_;
};

}  // namespace tarvex::transport
