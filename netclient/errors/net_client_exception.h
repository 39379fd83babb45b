#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "foundation/errors/exception_base.h"

namespace tarvex::netclient {

// Base of the network client's exceptions: a message, an optional inner exception and a 32-bit result code
// (ResultCode::kExceptionDefault unless a code is given). With log set, the constructor writes the finished
// exception as one exception entry under the network client's component, so a failure that a caller catches
// and handles still leaves its line. The entry is written whenever logging is not off.
class NetClientException : public foundation::ExceptionBase {
 public:
  NetClientException(std::string message, bool log);
  NetClientException(std::string message, int32_t code, bool log);
  NetClientException(std::string message, std::exception_ptr inner, bool log);

 protected:
  // For subclasses: builds without logging, so that the subclass sets its own fields first and then calls
  // WriteToLog() once, as the finished, most-derived exception.
  struct DeferLog {};
  NetClientException(DeferLog, std::string message, int32_t code, std::exception_ptr inner = nullptr);

  void WriteToLog() const noexcept;

  // A catalogue format filled with one detail; the detail is always an argument, never part of the format.
  static std::string FormatWithDetail(std::string_view format, std::string_view detail);
  // The same format with no detail: the placeholder renders empty and trailing blanks are dropped.
  static std::string FormatWithoutDetail(std::string_view format);
};

}  // namespace tarvex::netclient
