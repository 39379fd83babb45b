#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "foundation/logging/log_sink.h"
#include "platform/systemlog/system_log.h"

namespace tarvex::foundation {

// The log sink that writes each line to the system log: one entry per line, whose message field is
// "[<thread id>] <component>: <text>" and whose priority field is the priority as text (3 error, 4 warning,
// 6 info, 7 debug). No lock: every call builds and sends its own entry, from any number of threads at once.
// A failure to log never reaches the caller.
class IosLogSink final : public LogSink {
 public:
  // Writes to the given system log; with none, to one over the default journald socket.
  explicit IosLogSink(std::shared_ptr<platform::SystemLog> systemLog = nullptr);

  void Error(std::string_view component, int32_t threadId, std::string_view format,
             LogArguments args) override;
  void Debug(std::string_view component, int32_t threadId, std::string_view format,
             LogArguments args) override;
  void Info(std::string_view component, int32_t threadId, std::string_view format,
            LogArguments args) override;
  void Warning(std::string_view component, int32_t threadId, std::string_view format,
               LogArguments args) override;
  // Priority 3, with the exception's message and its trace: its type and the chain of nested exceptions.
  void Exception(std::string_view component, int32_t threadId, const std::exception& exception) override;

  // The priority text for 0..7; any other value gets the text of 6.
  static std::string_view LevelText(int32_t priority);

  const std::shared_ptr<platform::SystemLog>& SystemLog() const { return systemLog_; }

 private:
  void Write(int32_t priority, std::string_view component, int32_t threadId, std::string_view format,
             LogArguments args) noexcept;

  std::shared_ptr<platform::SystemLog> systemLog_;
};

}  // namespace tarvex::foundation
