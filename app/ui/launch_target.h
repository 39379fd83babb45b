#pragma once

#include <cstdint>
#include <string>

namespace tarvex::app {

// The host a broadcast will go to, as the start page shows it: the entry's address, scheme and port.
struct LaunchTarget {
  std::string Address;
  std::string Scheme;
  int32_t Port = 0;
};

// What stands in the place of the system broadcast picker on the share button: one tap starts the broadcast
// (after the user's confirmation), a tap while it runs stops it. Called on the UI thread.
class IBroadcastLauncher {
 public:
  virtual ~IBroadcastLauncher() = default;
  virtual void Tap(const LaunchTarget& target) = 0;
};

}  // namespace tarvex::app
