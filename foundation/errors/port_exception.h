#pragma once

#include <exception>
#include <string>

#include "foundation/errors/exception_base.h"
#include "foundation/logging/log_component.h"

namespace tarvex::foundation {

// Base of the foundation's logging exceptions. The parameterless constructor writes one debug line through
// the component's logger; the constructors that take a message write nothing.
class PortException : public ExceptionBase {
 public:
  PortException();
  explicit PortException(std::string message) : ExceptionBase(std::move(message)) {}
  PortException(std::string message, std::exception_ptr inner)
      : ExceptionBase(std::move(message), std::move(inner)) {}

  // The logger of the foundation's exception component, created once on first use.
  static const LogComponent& Component();
};

}  // namespace tarvex::foundation
