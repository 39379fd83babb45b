#pragma once

#include "foundation/shared/broadcast_status.h"

namespace tarvex::foundation {

// A copy of a status taken at construction; it does not follow later changes of the source.
class BroadcastStatusSnapshot {
 public:
  explicit BroadcastStatusSnapshot(const BroadcastStatus& status) : status_(status) {}
  const BroadcastStatus& Status() const { return status_; }
  void SetStatus(const BroadcastStatus& status) { status_ = status; }

 private:
  BroadcastStatus status_;
};

}  // namespace tarvex::foundation
