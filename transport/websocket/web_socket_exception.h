#pragma once

#include <cstdint>
#include <string>

#include "foundation/errors/cause_code.h"
#include "foundation/errors/port_exception.h"

namespace tarvex::transport {

// Protocol violations and refused upgrades. Cause() is the failure cause (also the result value).
class WebSocketException : public foundation::PortException {
 public:
  WebSocketException(const std::string& message, int32_t cause);
  int32_t Cause() const { return cause_; }

 private:
  int32_t cause_;
};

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

}  // namespace tarvex::transport
