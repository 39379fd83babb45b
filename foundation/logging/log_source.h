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
  [[gnu::always_inline]] void Error(std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kError)) Emit(LogLevel::kError, format, args...);
  }
  template <class... A>
  [[gnu::always_inline]] void Error(LogCategory, std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kError)) Emit(LogLevel::kError, format, args...);
  }
  template <class... A>
  [[gnu::always_inline]] void Warning(std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kWarning)) Emit(LogLevel::kWarning, format, args...);
  }
  template <class... A>
  [[gnu::always_inline]] void Warning(LogCategory, std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kWarning)) Emit(LogLevel::kWarning, format, args...);
  }
  template <class... A>
  [[gnu::always_inline]] void Info(std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kInfo)) Emit(LogLevel::kInfo, format, args...);
  }
  template <class... A>
  [[gnu::always_inline]] void InfoCategory(LogCategory category, std::string_view format,
                                           const A&... args) const {
    if (Log::IsWritten(LogLevel::kInfo, category)) Emit(LogLevel::kInfo, format, args...);
  }
  template <class... A>
  [[gnu::always_inline]] void Debug(std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kDebug)) Emit(LogLevel::kDebug, format, args...);
  }
  template <class... A>
  [[gnu::always_inline]] void Trace(LogCategory category, std::string_view format, const A&... args) const {
    if (Log::IsWritten(LogLevel::kDebug, category)) Emit(LogLevel::kDebug, format, args...);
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
  // The written path, out of line and cold: a dropped line costs only the gate's loads and its branch, and
  // the packing of the arguments stays out of every caller.
  template <class... A>
  [[gnu::noinline, gnu::cold]] void Emit(LogLevel level, std::string_view format, const A&... args) const {
    const std::array<LogArgument, sizeof...(A)> packed{LogArgument(args)...};
    EmitTagged(level, format, packed);
  }
  void EmitTagged(LogLevel level, std::string_view format, LogArguments args) const noexcept;

  const LogComponent* component_;
  const void* owner_ = nullptr;
  const std::type_info* ownerType_ = nullptr;
  std::string tag_;
  bool hasExplicitTag_ = false;
};

}  // namespace tarvex::foundation
