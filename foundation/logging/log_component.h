#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "foundation/logging/log.h"
#include "foundation/logging/log_argument.h"
#include "foundation/logging/log_level.h"

namespace tarvex::foundation {

// One per component (library): holds the component's name and writes its lines to the current sink.
// Each operation tests the level, then the category, before any formatting or allocation. A log call never
// throws: a sink's failure is caught and dropped.
class LogComponent {
 public:
  explicit LogComponent(std::string name);

  const std::string& Name() const { return name_; }

  template <class... A>
  void Error(std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kError)) Emit(LogLevel::kError, {}, format, Pack(args...));
  }
  template <class... A>
  void Error(LogCategory, std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kError)) Emit(LogLevel::kError, {}, format, Pack(args...));
  }
  template <class... A>
  void Warning(std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kWarning)) Emit(LogLevel::kWarning, {}, format, Pack(args...));
  }
  template <class... A>
  void Warning(LogCategory, std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kWarning)) Emit(LogLevel::kWarning, {}, format, Pack(args...));
  }
  template <class... A>
  void Info(std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kInfo)) Emit(LogLevel::kInfo, {}, format, Pack(args...));
  }
  template <class... A>
  void InfoCategory(LogCategory category, std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kInfo, category)) Emit(LogLevel::kInfo, {}, format, Pack(args...));
  }
  template <class... A>
  void Debug(std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kDebug)) Emit(LogLevel::kDebug, {}, format, Pack(args...));
  }
  template <class... A>
  void Trace(LogCategory category, std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kDebug, category)) Emit(LogLevel::kDebug, {}, format, Pack(args...));
  }
  // Prefix form: the prefix is joined in front of the format only when the line is written.
  template <class... A>
  void TracePrefixed(LogCategory category, std::string_view prefix, std::string_view format,
                     const A&... args) const {
    if (Log::IsWritten(LogLevel::kDebug, category)) Emit(LogLevel::kDebug, prefix, format, Pack(args...));
  }

  void Exception(const std::exception& exception) const;
  void Exception(LogCategory, const std::exception& exception) const { Exception(exception); }

  // Writes a header naming the caption and the count, then one line per 16 bytes, each as an argument of a
  // fixed format so that peer bytes never act as a format. A count of -1 dumps from the offset to the end;
  // any count is clamped to the bytes between the offset and the end of the buffer.
  void HexDump(LogCategory category, std::string_view caption, std::span<const uint8_t> bytes, int32_t offset,
               int32_t count) const;

  // Reserved members pass straight to the sink, which refuses them.
  int64_t Reserved1() const { return Log::Sink().Reserved1(); }
  int64_t Reserved2(int64_t value) const { return Log::Sink().Reserved2(value); }

  // Writes one line that passed its gates. Public for LogSource; callers use the gated members above.
  void Emit(LogLevel level, std::string_view prefix, std::string_view format,
            LogArguments args) const noexcept;

 private:
  template <class... A>
  static std::array<LogArgument, sizeof...(A)> Pack(const A&... args) {
    return {LogArgument(args)...};
  }

  std::string name_;
};

template <class... A>
void Log::Write(const LogComponent& component, LogCategory category, std::string_view format,
                const A&... args) {
  component.Trace(category, format, args...);
}

}  // namespace tarvex::foundation
