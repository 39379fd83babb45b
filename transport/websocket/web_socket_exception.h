#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tarvex::transport {

// Failure causes of the WebSocket component.
inline constexpr uint32_t kCauseWebSocketProtocolError = 0xC004C060;
inline constexpr uint32_t kCauseUpgradeStatusA = 0xC004C06A;  // upgrade refused with 401
inline constexpr uint32_t kCauseUpgradeStatusB = 0xC004C06B;  // upgrade refused with 403

// Protocol violations and refused upgrades; carries the failure cause.
class WebSocketException : public std::runtime_error {
 public:
  WebSocketException(const std::string& message, uint32_t cause);
  uint32_t Cause() const { return cause_; }

 private:
  uint32_t cause_;
};

// The connection ended where more bytes were due, or the stream is faulted.
class WebSocketIOException : public std::runtime_error {
 public:
  explicit WebSocketIOException(const std::string& message);
};

// A read after the peer's close frame.
class WebSocketClosedException : public std::runtime_error {
 public:
  WebSocketClosedException();
};

// A malformed HTTP header block.
class WebSocketFormatException : public std::runtime_error {
 public:
  explicit WebSocketFormatException(const std::string& message);
};

// Data operations before the upgrade, or writes after close.
class WebSocketStateException : public std::runtime_error {
 public:
  WebSocketStateException();
};

}  // namespace tarvex::transport
