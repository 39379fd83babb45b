// A message from the NTLM peer that breaks its layout: the authentication fails with it.
#pragma once

#include <string>

#include "foundation/errors/exception_base.h"

namespace tarvex::transport {

class NtlmFormatException : public foundation::ExceptionBase {
 public:
  explicit NtlmFormatException(std::string message) : foundation::ExceptionBase(std::move(message)) {}
};

}  // namespace tarvex::transport
