#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/logging/log_argument.h"
#include "foundation/logging/log_level.h"
#include "foundation/logging/log_sink.h"

namespace tarvex::foundation {

class LogComponent;

// Process-wide log state: level, category mask, installed sink and the component-name registry.
// Level, mask and sink are single words read without a lock on every call, so a gate costs two loads and a
// compare. The gate's members are forced inline: at -Os a call would cost more than the gate itself. All
// members may be called from any thread.
class Log {
 public:
  [[gnu::always_inline]] static int32_t Level() { return level_.load(std::memory_order_relaxed); }
  static void SetLevel(int32_t level) { level_.store(level, std::memory_order_relaxed); }
  [[gnu::always_inline]] static int64_t CategoryMask() {
    return categoryMask_.load(std::memory_order_relaxed);
  }
  static void SetCategoryMask(int64_t mask) { categoryMask_.store(mask, std::memory_order_relaxed); }

  // True when the category shares a bit with the mask; the level is not consulted.
  [[gnu::always_inline]] static bool IsCategoryEnabled(LogCategory category) {
    return (category & CategoryMask()) != 0;
  }
  [[gnu::always_inline]] static bool IsWritten(LogLevel level) {
    return Level() >= static_cast<int32_t>(level);
  }
  [[gnu::always_inline]] static bool IsWritten(LogLevel level, LogCategory category) {
    return Level() >= static_cast<int32_t>(level) && IsCategoryEnabled(category);
  }

  // The installed sink, or a shared discarding sink when none is installed (nothing gets installed by
  // reading).
  static LogSink& Sink() {
    LogSink* sink = sink_.load(std::memory_order_acquire);
    return sink ? *sink : FallbackSink();
  }
  // Installs a sink; a null sink is ignored, so an installed sink can be replaced but never removed.
  // Replaced sinks are kept alive for the life of the process because other threads may still be writing to
  // them.
  static void SetSink(std::shared_ptr<LogSink> sink);

  // One of "Off", "Error", "Warning", "Info", "Debug" for 0..4; no text otherwise.
  static std::optional<std::string_view> LevelName(int32_t level);
  // 0 for a missing or empty text, else the level whose name matches exactly (case-sensitive).
  // Throws std::invalid_argument for any other text.
  static int32_t ParseLevel(std::optional<std::string_view> text);

  // Display names of the 25 category bits 0x100 .. 0x100000000, in ascending bit order.
  static const std::vector<std::pair<LogCategory, std::string_view>>& CategoryNames();

  // Component registry: bookkeeping for display and settings only; no write consults it.
  static void RegisterComponent(std::string_view name);
  static void SetComponentEnabled(std::string_view name, bool enabled);
  static void UnregisterComponent(std::string_view name);
  static bool IsComponentEnabled(std::string_view name);
  static std::vector<std::string> GetRegisteredComponents();

  // Component-level category line for code without a per-object logger: the same gate as LogSource::Trace.
  template <class... A>
  static void Write(const LogComponent& component, LogCategory category, std::string_view format,
                    const A&... args);

  // The calling thread's platform thread number.
  static int32_t CurrentThreadId();

 private:
  static LogSink& FallbackSink();

  static inline std::atomic<int32_t> level_{0};
  static inline std::atomic<int64_t> categoryMask_{0};
  static inline std::atomic<LogSink*> sink_{nullptr};
};

}  // namespace tarvex::foundation

// Log::Write is defined beside LogComponent.
#include "foundation/logging/log_component.h"
