#pragma once

#include <exception>
#include <string>

#include "foundation/errors/exception_base.h"

namespace tarvex::foundation {

// A foundation exception beside PortException, on the common base; no constructor writes a log line.
class PortPlainException : public ExceptionBase {
 public:
  PortPlainException() = default;
  explicit PortPlainException(std::string message) : ExceptionBase(std::move(message)) {}
  PortPlainException(std::string message, std::exception_ptr inner)
      : ExceptionBase(std::move(message), std::move(inner)) {}
};

}  // namespace tarvex::foundation
