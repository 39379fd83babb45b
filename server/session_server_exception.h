#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "foundation/errors/exception_base.h"

namespace tarvex::server {

// The session server's own failures; the result code carries the cause (0x80131500 unless given).
class SessionServerException : public foundation::ExceptionBase {
 public:
  SessionServerException() : ExceptionBase("The session server failed.") {}
  explicit SessionServerException(std::string message) : ExceptionBase(std::move(message)) {}
  SessionServerException(std::string message, int32_t code) : ExceptionBase(std::move(message), nullptr, code) {}
  SessionServerException(std::string message, std::exception_ptr inner)
      : ExceptionBase(std::move(message), std::move(inner)) {}

  // The result code of any failure: an ExceptionBase's code, else the generic failure code.
  static int32_t CodeOf(const std::exception_ptr& error);
};

}  // namespace tarvex::server
