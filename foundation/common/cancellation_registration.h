#pragma once

#include <cstdint>
#include <memory>

#include "foundation/common/cancellation_state.h"

namespace tarvex::foundation {

// One callback registered on a CancellationToken. Move-only. Destroying it disposes it (see Dispose).
class CancellationRegistration {
 public:
  CancellationRegistration() = default;
  CancellationRegistration(std::shared_ptr<CancellationState> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}
  CancellationRegistration(CancellationRegistration&& other) noexcept;
  CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
  ~CancellationRegistration() { Dispose(); }

  // Removes the callback if it has not started; true when it did. Never waits.
  bool Unregister();

  // Removes the callback; when it is running on another thread, waits until it has returned, so that what
  // the callback uses may be released afterwards. Idempotent.
  void Dispose();

 private:
  std::shared_ptr<CancellationState> state_;
  uint64_t id_ = 0;
};

}  // namespace tarvex::foundation
