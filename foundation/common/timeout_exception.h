#pragma once

#include <stdexcept>
#include <string>

namespace tarvex::foundation {

// The time-out error: the fault of a time-limited task whose time ran out before the work finished.
class TimeoutException : public std::runtime_error {
 public:
  TimeoutException() : std::runtime_error("The operation has timed out.") {}
  explicit TimeoutException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tarvex::foundation
