/*
 * Holds the slower side of the process-wide log: installing sinks, naming levels and categories,
 * and the registry of component names. Writers read the current sink as a bare atomic pointer
 * without a lock, so SetSink keeps an owning reference to each installed sink for good. The sink
 * list and the registry have a mutex each, and no function here takes both.
 */
#include "foundation/logging/log.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include <sys/syscall.h>
#include <unistd.h>

namespace tarvex::foundation {
namespace {

// The index is the level number, and both LevelName and ParseLevel rely on it, so the order must
// not change.
constexpr std::array<std::string_view, 5> kLevelNames = {"Off", "Error", "Warning", "Info", "Debug"};

struct SinkKeeper {
  std::mutex mutex;
  std::vector<std::shared_ptr<LogSink>> sinks;
};

SinkKeeper& Keeper() {
  static SinkKeeper* keeper = new SinkKeeper();  // never destroyed: sinks may be written during exit
  return *keeper;
}

// A name in enabled is also in registered, and neither list holds duplicates; the functions below
// keep this by changing both under one lock.
struct ComponentRegistry {
  std::mutex mutex;
  std::vector<std::string> registered;
  std::vector<std::string> enabled;
};

ComponentRegistry& Registry() {
  static ComponentRegistry* registry = new ComponentRegistry();
  return *registry;
}

void AddIfAbsent(std::vector<std::string>& names, std::string_view name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

void RemoveIfPresent(std::vector<std::string>& names, std::string_view name) {
  auto it = std::find(names.begin(), names.end(), name);
  if (it != names.end()) names.erase(it);
}

}  // namespace

void Log::SetSink(std::shared_ptr<LogSink> sink) {
  if (!sink) return;
  SinkKeeper& keeper = Keeper();
  std::lock_guard lock(keeper.mutex);
  // Ownership is stored before the pointer is published, so a reader cannot get a sink that
  // nothing keeps alive. The release store pairs with the acquire load in Log::Sink, which makes
  // the sink's construction visible to other threads. Both steps share the lock, so with
  // concurrent calls the last sink in the list is also the current one.
  keeper.sinks.push_back(sink);
  sink_.store(sink.get(), std::memory_order_release);
}

LogSink& Log::FallbackSink() {
  static DebugLogSink* fallback = new DebugLogSink();
  return *fallback;
}

std::optional<std::string_view> Log::LevelName(int32_t level) {
  // The range check comes before the cast to size_t, which would turn -1 into a huge index.
  if (level < 0 || level >= static_cast<int32_t>(kLevelNames.size())) return std::nullopt;
  return kLevelNames[static_cast<size_t>(level)];
}

int32_t Log::ParseLevel(std::optional<std::string_view> text) {
  if (!text || text->empty()) return 0;
  for (size_t i = 0; i < kLevelNames.size(); ++i) {
    if (*text == kLevelNames[i]) return static_cast<int32_t>(i);
  }
  throw std::invalid_argument("Unknown log level: " + std::string(*text));
}

const std::vector<std::pair<LogCategory, std::string_view>>& Log::CategoryNames() {
  static const std::vector<std::pair<LogCategory, std::string_view>> names = [] {
    constexpr std::array<std::string_view, 25> kNames = {
        "Transport",  "Connection", "StreamChannel", "ByteRing",   "Session",
        "Protocol",   "RecordLead", "Messages",      "RowService", "RemoteCalls",
        "Server",     "Settings",   "Workers",       "Host",       "Reserved22",
        "Reserved23", "Reserved24", "Reserved25",    "WebSocket",  "WebSocketFrames",
        "Reserved28", "Reserved29", "Reserved30",    "Clipboard",  "Reserved32"};
    std::vector<std::pair<LogCategory, std::string_view>> table;
    // Index 0 gives 1 << 8 = 0x100 and index 24 gives 1 << 32 = 0x100000000. The shift starts from
    // LogCategory{1} because a plain int 1 cannot be shifted by 32. Names are matched to bits by
    // position, so the reserved entries must stay.
    for (size_t i = 0; i < kNames.size(); ++i) table.emplace_back(LogCategory{1} << (8 + i), kNames[i]);
    return table;
  }();
  return names;
}

void Log::RegisterComponent(std::string_view name) {
  ComponentRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  AddIfAbsent(registry.registered, name);
}

void Log::SetComponentEnabled(std::string_view name, bool enabled) {
  ComponentRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  // Disabling an unknown name registers it too, so it shows up in the component list.
  AddIfAbsent(registry.registered, name);
  if (enabled)
    AddIfAbsent(registry.enabled, name);
  else
    RemoveIfPresent(registry.enabled, name);
}

void Log::UnregisterComponent(std::string_view name) {
  ComponentRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  RemoveIfPresent(registry.registered, name);
  RemoveIfPresent(registry.enabled, name);
}

bool Log::IsComponentEnabled(std::string_view name) {
  ComponentRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  // An unregistered name and a registered but disabled one both give false.
  return std::find(registry.enabled.begin(), registry.enabled.end(), name) != registry.enabled.end();
}

std::vector<std::string> Log::GetRegisteredComponents() {
  ComponentRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  // The copy is made while the lock is held, so the caller gets a snapshot that later
  // registrations do not touch.
  return registry.registered;
}

int32_t Log::CurrentThreadId() {
  // Cached per thread, so the system call is made once in each thread that asks.
  thread_local const int32_t id = static_cast<int32_t>(::syscall(SYS_gettid));
  return id;
}

}  // namespace tarvex::foundation
