#include "transport/websocket/web_socket_exception.h"

namespace tarvex::transport {

WebSocketException::WebSocketException(const std::string& message, uint32_t cause)
    : std::runtime_error(message), cause_(cause) {}

WebSocketIOException::WebSocketIOException(const std::string& message) : std::runtime_error(message) {}

WebSocketClosedException::WebSocketClosedException()
    : std::runtime_error("the WebSocket peer has closed the connection") {}

WebSocketFormatException::WebSocketFormatException(const std::string& message)
    : std::runtime_error(message) {}

WebSocketStateException::WebSocketStateException()
    : std::runtime_error("the WebSocket stream is not open for this operation") {}

}  // namespace tarvex::transport
