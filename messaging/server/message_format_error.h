#pragma once

#include <stdexcept>
#include <string>

namespace tarvex::messaging {

// Bytes from the peer that do not form what they claim: a read past the end of a payload, a frame or count
// out of range, a type code that has no place where it stands. Thrown by the readers of this folder; the
// message server answers it with a failure result (a request) or ends the session (a frame).
class MessageFormatError : public std::runtime_error {
 public:
  explicit MessageFormatError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace tarvex::messaging
