#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "foundation/errors/result_code.h"

namespace tarvex::foundation {

// The common base of the system's exceptions: a message, an optional inner exception and a 32-bit result
// value (ResultCode::kExceptionDefault unless a code is given). Code that holds a failure of any subsystem
// reads its message and result value through this type.
class ExceptionBase : public std::exception {
 public:
  ExceptionBase() = default;
  explicit ExceptionBase(std::string message, std::exception_ptr inner = nullptr,
                         int32_t hresult = ResultCode::kExceptionDefault)
      : message_(std::move(message)), inner_(std::move(inner)), hresult_(hresult) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  const std::exception_ptr& Inner() const noexcept { return inner_; }
  int32_t HResult() const noexcept { return hresult_; }
  // Raisers may set the result value after construction (a recorded failure takes its cause this way).
  void SetHResult(int32_t hresult) noexcept { hresult_ = hresult; }

 private:
  std::string message_;
  std::exception_ptr inner_;
  int32_t hresult_ = ResultCode::kExceptionDefault;
};

}  // namespace tarvex::foundation
