#pragma once

#include <exception>
#include <string>

#include "foundation/errors/exception_base.h"

namespace tarvex::foundation {

// A foundation exception that always carries a message; it writes no log line.
class PortMessageException : public ExceptionBase {
 public:
  explicit PortMessageException(std::string message) : ExceptionBase(std::move(message)) {}
  PortMessageException(std::string message, std::exception_ptr inner)
      : ExceptionBase(std::move(message), std::move(inner)) {}
};

}  // namespace tarvex::foundation
