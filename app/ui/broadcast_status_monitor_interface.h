#pragma once

#include "foundation/common/event.h"
#include "foundation/shared/broadcast_status.h"

namespace tarvex::app {

// The one field of a status report: the status as it was polled.
struct BroadcastStatusEventArgs {
  foundation::BroadcastStatus Status;
};

class IBroadcastStatusMonitor;
using StatusChangedEvent = foundation::Event<IBroadcastStatusMonitor&, const BroadcastStatusEventArgs&>;

// The app's follower of the status the upload extension publishes. StatusChanged is raised on the UI thread;
// Start and Stop are called there.
class IBroadcastStatusMonitor {
 public:
  virtual ~IBroadcastStatusMonitor() = default;

  virtual StatusChangedEvent& StatusChanged() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Called just before the start page starts, respectively stops, the broadcast.
  virtual void BeforeStart(bool userInitiated) = 0;
  virtual void BeforeStop() = 0;
};

}  // namespace tarvex::app
