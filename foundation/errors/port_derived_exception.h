#pragma once

#include <exception>
#include <string>

#include "foundation/errors/port_exception.h"

namespace tarvex::foundation {

// A foundation exception type of its own; only the parameterless form logs.
class PortDerivedException : public PortException {
 public:
  PortDerivedException() = default;
  explicit PortDerivedException(std::string message) : PortException(std::move(message)) {}
  PortDerivedException(std::string message, std::exception_ptr inner)
      : PortException(std::move(message), std::move(inner)) {}
};

}  // namespace tarvex::foundation
