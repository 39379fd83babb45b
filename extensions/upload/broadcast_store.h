#pragma once

#include <cstdint>
#include <memory>

#include "foundation/shared/broadcast_status.h"
#include "host/core/video_quality.h"

namespace tarvex::host {
class SharedStore;
}

namespace tarvex::extensions {

// The shared settings and status record a broadcast reads and writes.
class BroadcastStore {
 public:
  virtual ~BroadcastStore() = default;
  // May throw; the caller logs and goes on.
  virtual void SaveBroadcastStatus(const foundation::BroadcastStatus& status) = 0;
  virtual int32_t WaitTimeoutMinutes() = 0;
  virtual int32_t IdleTimeoutMinutes() = 0;
  virtual host::VideoQuality Quality() = 0;
};

// The app group's shared store.
class SharedStoreBroadcastStore final : public BroadcastStore {
 public:
  explicit SharedStoreBroadcastStore(std::shared_ptr<host::SharedStore> store) : store_(std::move(store)) {}
  void SaveBroadcastStatus(const foundation::BroadcastStatus& status) override;
  int32_t WaitTimeoutMinutes() override;
  int32_t IdleTimeoutMinutes() override;
  host::VideoQuality Quality() override;

 private:
  std::shared_ptr<host::SharedStore> store_;
};

}  // namespace tarvex::extensions
