#include "transport/websocket/web_socket_exception.h"

namespace tarvex::transport {

WebSocketException::WebSocketException(const std::string& message, int32_t cause)
    : foundation::PortException(message), cause_(cause) {
  SetHResult(cause);
}

WebSocketIOException::WebSocketIOException(const std::string& message) : foundation::PortException(message) {}

WebSocketClosedException::WebSocketClosedException()
    : foundation::PortException("the WebSocket peer has closed the connection") {}

WebSocketFormatException::WebSocketFormatException(const std::string& message)
    : foundation::PortException(message) {}

WebSocketStateException::WebSocketStateException()
    : foundation::PortException("the WebSocket stream is not open for this operation") {}

}  // namespace tarvex::transport
