/*
 * Gives the WebSocket exceptions their texts and causes: some take the message from the thrower,
 * some carry a fixed one, and the connect exception borrows that of the failure it wraps.
 */
#include "transport/websocket/web_socket_exception.h"

namespace tarvex::transport {

WebSocketException::WebSocketException(const std::string& message, int32_t cause)
    : foundation::PortException(message), cause_(cause) {
  SetHResult(cause);
}

// Compares the text as received, so just the exact "407" asks for credentials; an empty or
// unreadable status counts as a refusal.
int32_t GatewayRefusalCause(std::string_view status) {
  return status == "407" ? foundation::CauseCode::kGatewayAuthenticationRequired
                         : foundation::CauseCode::kGatewayRefused;
}

WebSocketIOException::WebSocketIOException(const std::string& message) : foundation::PortException(message) {}

WebSocketClosedException::WebSocketClosedException()
    : foundation::PortException("the WebSocket peer has closed the connection") {}

WebSocketFormatException::WebSocketFormatException(const std::string& message)
    : foundation::PortException(message) {}

WebSocketStateException::WebSocketStateException()
    : foundation::PortException("the WebSocket stream is not open for this operation") {}

namespace {

// Rethrowing is the way to reach the object behind an exception_ptr. A null pointer, or something
// not derived from std::exception, ends at the general text below.
std::string MessageOf(const std::exception_ptr& inner) {
  try {
    if (inner) std::rethrow_exception(inner);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "the WebSocket connection attempt failed";
}

}  // namespace

WebSocketConnectException::WebSocketConnectException(std::exception_ptr inner,
                                                     std::optional<PeerCertificateStatus> status,
                                                     std::optional<HostPort> gateway)
    : foundation::PortException(MessageOf(inner), inner),
      status_(std::move(status)),
      gateway_(std::move(gateway)) {}

}  // namespace tarvex::transport
