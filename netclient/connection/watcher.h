#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/common/event.h"

namespace tarvex::netclient {

// The watcher the session status hub creates when a watch entry is enabled: it keeps the watches
// registered with it and raises Lost and Restored when Report tells it that the watched state changed
// (first false, then true again). Stop drops the watches; a stopped watcher reports nothing.
class Watcher {
 public:
  struct Watch {
    int32_t Kind = 0;
    int32_t Value = 0;
    std::string Text;
  };

  Watcher() = default;

  int32_t Setting1() const;
  void SetSetting1(int32_t value);
  // Registers a watch and returns its number (1, 2, ...); 0 once stopped.
  int32_t AddWatch(int32_t kind, int32_t value, std::string text);
  std::vector<Watch> Watches() const;
  // The watched state: false raises Lost, true after a loss raises Restored; a repeated state raises nothing.
  void Report(bool available);
  void Stop();
  bool Stopped() const;

  foundation::Event<> Lost;
  foundation::Event<> Restored;

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  int32_t setting1_ = 0;
  std::vector<Watch> watches_;
  bool available_ = true;
  bool stopped_ = false;
};

}  // namespace tarvex::netclient
