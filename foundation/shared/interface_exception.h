#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "foundation/errors/exception_base.h"
#include "foundation/errors/result_code.h"

namespace tarvex::foundation {

// The exception of the shared records: a message, an optional inner exception and a 32-bit result code
// (ResultCode::kExceptionDefault unless one is given).
class InterfaceException : public ExceptionBase {
 public:
  explicit InterfaceException(std::string message) : ExceptionBase(std::move(message)) {}
  InterfaceException(std::string message, int32_t resultCode)
      : ExceptionBase(std::move(message), nullptr, resultCode) {}
  InterfaceException(std::string message, std::exception_ptr inner)
      : ExceptionBase(std::move(message), std::move(inner)) {}
};

}  // namespace tarvex::foundation
