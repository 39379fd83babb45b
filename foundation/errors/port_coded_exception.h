#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "foundation/errors/port_exception.h"

namespace tarvex::foundation {

// A foundation exception with a code and a context text. Code, Detail and Context are fixed at construction;
// Detail is never set by any constructor and stays empty. Only the parameterless form logs.
class PortCodedException : public PortException {
 public:
  PortCodedException() = default;
  explicit PortCodedException(std::string message) : PortException(std::move(message)) {}
  PortCodedException(std::string message, std::exception_ptr inner, int32_t code, std::string context)
      : PortException(std::move(message), std::move(inner)), context_(std::move(context)), code_(code) {}

  const std::string& Detail() const noexcept { return detail_; }
  const std::string& Context() const noexcept { return context_; }
  int32_t Code() const noexcept { return code_; }

 private:
  std::string detail_;
  std::string context_;
  int32_t code_ = 0;
};

}  // namespace tarvex::foundation
