#pragma once

#include <cstdint>
#include <string>

#include "foundation/common/event.h"

namespace tarvex::app {

// The host a broadcast will go to, as the start page shows it: the entry's address, scheme and port.
struct LaunchTarget {
  std::string Address;
  std::string Scheme;
  int32_t Port = 0;
};

// What the share button asks for: the page decides from the broadcast's published status.
enum class LaunchIntent { kStart, kStop };

// What the user must hear about a tap that could not do what it asked.
struct LaunchProblem {
  enum class Kind {
    kStartFailed,     // the extension could not be started
    kAlreadyRunning,  // a start was asked while a broadcast runs: nothing was started or stopped
  };
  Kind What = Kind::kStartFailed;
  std::string Message;
};

// What stands in the place of the system broadcast picker on the share button: a start tap starts the
// broadcast (after the user's confirmation), a stop tap ends the one that runs. Called on the UI thread;
// Problem is raised on the UI thread too.
class IBroadcastLauncher {
 public:
  virtual ~IBroadcastLauncher() = default;
  virtual void Tap(const LaunchTarget& target, LaunchIntent intent) = 0;
  foundation::Event<const LaunchProblem&> Problem;
};

}  // namespace tarvex::app
