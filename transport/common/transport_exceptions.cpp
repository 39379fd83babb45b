#include "transport/common/transport_exceptions.h"

#include <cstdio>
#include <utility>

namespace tarvex::transport {
namespace {

constexpr int32_t kGenericExceptionCode = static_cast<int32_t>(0x80131500);
constexpr int32_t kInvalidOperationCode = static_cast<int32_t>(0x80131509);
constexpr int32_t kObjectDisposedCode = static_cast<int32_t>(0x80131622);
constexpr int32_t kSocketExceptionCode = static_cast<int32_t>(0x80004005);

std::string CertificateFailureText(int32_t cause) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(cause));
  return std::string("The server's certificate was not accepted (cause ") + code + ").";
}

}  // namespace

TransportException::TransportException(const std::string& message, int32_t resultCode)
    : std::runtime_error(message), resultCode_(resultCode) {}

ObjectDisposedException::ObjectDisposedException(const std::string& objectName)
    : TransportException("Cannot access a disposed object: " + objectName + ".", kObjectDisposedCode) {}

ConnectionClosedException::ConnectionClosedException()
    : TransportException("The connection is closed.", kGenericExceptionCode) {}

NotConnectedException::NotConnectedException()
    : TransportException("The transport is not connected.", kGenericExceptionCode) {}

ConnectFailedException::ConnectFailedException()
    : TransportException("The connection could not be established.", kGenericExceptionCode) {}

TlsFailureException::TlsFailureException()
    : TransportException("The secure connection could not be established.", kGenericExceptionCode) {}

CertificateFailureException::CertificateFailureException(PeerCertificateStatus status)
    : TransportException(CertificateFailureText(status.Cause), status.Cause), status_(std::move(status)) {}

InvalidOperationException::InvalidOperationException(const std::string& message)
    : TransportException(message, kInvalidOperationCode) {}

SocketException::SocketException(int32_t socketErrorCode, std::error_code error)
    : TransportException(error.message(), kSocketExceptionCode),
      socketErrorCode_(socketErrorCode),
      error_(error) {}

}  // namespace tarvex::transport
