#pragma once

#include <functional>
#include <memory>

#include "foundation/common/cancellation_registration.h"
#include "foundation/common/cancellation_state.h"

namespace tarvex::foundation {

// A view of a CancellationSource that can observe cancellation but not request it. Cheap to copy. The
// default token (CancellationToken::None()) belongs to no source and is never cancelled.
class CancellationToken {
 public:
  CancellationToken() = default;
  explicit CancellationToken(std::shared_ptr<CancellationState> state) : state_(std::move(state)) {}

  static CancellationToken None() { return {}; }

  bool CanBeCanceled() const { return state_ != nullptr; }
  bool IsCancellationRequested() const { return state_ && state_->IsCancellationRequested(); }

  // Throws OperationCanceledException when cancellation was requested.
  void ThrowIfCancellationRequested() const;

  // Registers a callback that Cancel runs once. When cancellation was already requested the callback runs at
  // once on the calling thread and the registration returned is empty. A token of no source never calls it.
  [[nodiscard]] CancellationRegistration Register(std::function<void()> callback) const;

  friend bool operator==(const CancellationToken&, const CancellationToken&) = default;

 private:
  std::shared_ptr<CancellationState> state_;
};

}  // namespace tarvex::foundation
