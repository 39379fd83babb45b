#pragma once

#include <string>

#include "foundation/errors/exception_base.h"
#include "foundation/errors/result_code.h"

namespace tarvex::host {

// The host core's own failure; it carries the generic result code.
class HostException : public foundation::ExceptionBase {
 public:
  HostException() : ExceptionBase("The host core failed.") {}
  explicit HostException(std::string message) : ExceptionBase(std::move(message)) {}
};

}  // namespace tarvex::host
