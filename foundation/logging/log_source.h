#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>

#include "foundation/logging/log_component.h"

namespace tarvex::foundation {

// The per-object logger: puts a tag naming its owner ("TypeName#hash: ") in front of every format. Building
// one costs no allocation; the tag is rendered only for lines that pass their gates.
class LogSource {
 public:
  // Tag from the owner's type name and a hash of its address; no owner gives the placeholder type and hash 0.
  LogSource(const LogComponent& component, const void* owner, const std::type_info* ownerType);
  LogSource(const LogComponent& component, std::string tag);

  template <class T>
  static LogSource For(const LogComponent& component, const T* owner) {
    return LogSource(component, owner, owner ? &typeid(*owner) : nullptr);
  }

  const LogComponent& Component() const { return *component_; }
  void SetComponent(const LogComponent& component) { component_ = &component; }
  std::string Tag() const;
  void SetTag(std::string tag);

  template <class... A>
  void Error(std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kError)) EmitTagged(LogLevel::kError, format, Pack(args...));
  }
  template <class... A>
  void Error(LogCategory, std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kError)) EmitTagged(LogLevel::kError, format, Pack(args...));
  }
  template <class... A>
  void Warning(std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kWarning)) EmitTagged(LogLevel::kWarning, format, Pack(args...));
  }
  template <class... A>
  void Warning(LogCategory, std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kWarning)) EmitTagged(LogLevel::kWarning, format, Pack(args...));
  }
  template <class... A>
  void Info(std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kInfo)) EmitTagged(LogLevel::kInfo, format, Pack(args...));
  }
  template <class... A>
  void InfoCategory(LogCategory category, std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kInfo, category)) EmitTagged(LogLevel::kInfo, format, Pack(args...));
  }
  template <class... A>
  void Debug(std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kDebug)) EmitTagged(LogLevel::kDebug, format, Pack(args...));
  }
  template <class... A>
  void Trace(LogCategory category, std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kDebug, category)) EmitTagged(LogLevel::kDebug, format, Pack(args...));
  }

  void Exception(const std::exception& exception) const { component_->Exception(exception); }
  void Exception(LogCategory category, const std::exception& exception) const {
    component_->Exception(category, exception);
  }
  void HexDump(LogCategory category, std::string_view caption, std::span<const uint8_t> bytes, int32_t offset,
               int32_t count) const {
    component_->HexDump(category, caption, bytes, offset, count);
  }

 private:
  template <class... A>
  static std::array<LogArgument, sizeof...(A)> Pack(const A&... args) {
    return {LogArgument(args)...};
  }
  void EmitTagged(LogLevel level, std::string_view format, LogArguments args) const noexcept;

  const LogComponent* component_;
  const void* owner_ = nullptr;
  const std::type_info* ownerType_ = nullptr;
  std::string tag_;
  bool hasExplicitTag_ = false;
};

}  // namespace tarvex::foundation
