/*
 * Turns the state's id into a registration: id 0 means the callback has already run or was empty,
 * so the caller gets an empty registration with nothing to undo.
 */
#include "foundation/common/cancellation_token.h"

#include <utility>

#include "foundation/common/operation_canceled_exception.h"

namespace tarvex::foundation {

void CancellationToken::ThrowIfCancellationRequested() const {
  if (IsCancellationRequested()) throw OperationCanceledException();
}

CancellationRegistration CancellationToken::Register(std::function<void()> callback) const {
  if (!state_) return {};
  uint64_t id = state_->Register(std::move(callback));
  if (id == 0) return {};
  return CancellationRegistration(state_, id);
}

}  // namespace tarvex::foundation
