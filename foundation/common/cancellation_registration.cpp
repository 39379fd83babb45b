/*
 * Ties a callback's lifetime to a handle by passing its id back to the shared cancellation state.
 * Both ways of letting go empty the handle first, so a repeated call finds no state and does
 * nothing.
 */
#include "foundation/common/cancellation_registration.h"

#include <utility>

namespace tarvex::foundation {

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept {
  if (this != &other) {
    // The callback held so far must be gone before its id is overwritten.
    Dispose();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

bool CancellationRegistration::Unregister() {
  auto state = std::move(state_);
  auto id = std::exchange(id_, 0);
  return state && state->Unregister(id);
}

void CancellationRegistration::Dispose() {
  auto state = std::move(state_);
  auto id = std::exchange(id_, 0);
  if (state && !state->Unregister(id)) state->WaitWhileRunning(id);
}

}  // namespace tarvex::foundation
