#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "foundation/logging/log_argument.h"

namespace tarvex::foundation {

// Raised by the members that no sink of the system implements.
class NotImplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The replaceable output of the log. Sinks are called from any thread at once and must not serialise callers
// on anything slow. The format and arguments are valid only for the duration of the call.
class LogSink {
 public:
  virtual ~LogSink() = default;

  virtual void Error(std::string_view component, int32_t threadId, std::string_view format,
                     LogArguments args) = 0;
  virtual void Debug(std::string_view component, int32_t threadId, std::string_view format,
                     LogArguments args) = 0;
  virtual void Info(std::string_view component, int32_t threadId, std::string_view format,
                    LogArguments args) = 0;
  virtual void Warning(std::string_view component, int32_t threadId, std::string_view format,
                       LogArguments args) = 0;
  virtual void Exception(std::string_view component, int32_t threadId, const std::exception& exception) = 0;

  // Reserved members: every sink of the system refuses them.
  virtual int64_t Reserved1() { throw NotImplementedError("LogSink::Reserved1 is not implemented"); }
  virtual int64_t Reserved2(int64_t) { throw NotImplementedError("LogSink::Reserved2 is not implemented"); }
};

// The fallback sink: discards every line.
class DebugLogSink final : public LogSink {
 public:
  void Error(std::string_view, int32_t, std::string_view, LogArguments) override {}
  void Debug(std::string_view, int32_t, std::string_view, LogArguments) override {}
  void Info(std::string_view, int32_t, std::string_view, LogArguments) override {}
  void Warning(std::string_view, int32_t, std::string_view, LogArguments) override {}
  void Exception(std::string_view, int32_t, const std::exception&) override {}
};

}  // namespace tarvex::foundation
