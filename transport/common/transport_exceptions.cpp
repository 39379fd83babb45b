/*
 * Fixes the message, and for some types the result code, of each transport exception, so throwing
 * code passes only the facts. WrongTransportKindException and SocketException derive from standard
 * exceptions instead of ExceptionBase, so a handler for ExceptionBase alone misses them.
 */
#include "transport/common/transport_exceptions.h"

#include <cstdio>
#include <utility>

#include "foundation/errors/result_code.h"

namespace tarvex::transport {
namespace {

constexpr int32_t kInvalidOperationCode = static_cast<int32_t>(0x80131509u);
constexpr int32_t kObjectDisposedCode = static_cast<int32_t>(0x80131622u);

// Prefers the catalogue text. Without one, the cause is shown in hex, for example "(0xC004C030)";
// the cast to unsigned matches what %X expects, and the 10 characters plus terminator fit the
// buffer.
std::string CertificateFailureText(int32_t cause) {
  if (auto text = foundation::ResultCode::GetMessage(cause)) return std::string(*text);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(cause));
  return std::string("The server's certificate was not accepted (") + code + ").";
}

}  // namespace

ObjectDisposedException::ObjectDisposedException(const std::string& objectName)
    : ExceptionBase("Cannot access a disposed object: " + objectName + ".", nullptr, kObjectDisposedCode) {}

// The name is appended as a C string, so it must not be null.
WrongTransportKindException::WrongTransportKindException(int32_t kind, const char* transportName)
    : std::invalid_argument("Transport kind " + std::to_string(kind) + " is not served by " + transportName +
                            ".") {}

ConnectionClosedException::ConnectionClosedException() : ExceptionBase("The connection is closed.") {}

NotConnectedException::NotConnectedException() : ExceptionBase("The transport is not connected.") {}

ConnectFailedException::ConnectFailedException()
    : ExceptionBase("The connection could not be established.") {}

TlsFailureException::TlsFailureException(std::exception_ptr inner)
    : ExceptionBase("The secure connection could not be established.", std::move(inner)) {}

// The base is initialised before status_, so both reads of status.Cause happen before the status
// is moved from.
CertificateFailureException::CertificateFailureException(PeerCertificateStatus status)
    : ExceptionBase(CertificateFailureText(status.Cause), nullptr, status.Cause),
      status_(std::move(status)) {}

InvalidOperationException::InvalidOperationException(std::string message)
    : ExceptionBase(std::move(message), nullptr, kInvalidOperationCode) {}

SocketException::SocketException(int32_t socketErrorCode, std::error_code error)
    : std::system_error(error), socketErrorCode_(socketErrorCode) {}

}  // namespace tarvex::transport
