#pragma once

#include <memory>

#include "foundation/common/cancellation_state.h"
#include "foundation/common/cancellation_token.h"

namespace tarvex::foundation {

// Requests cancellation of work that holds one of its tokens. Copies share one state. Destroying a source
// does not cancel it.
class CancellationSource {
 public:
  CancellationSource() : state_(std::make_shared<CancellationState>()) {}

  CancellationToken Token() const { return CancellationToken(state_); }
  bool IsCancellationRequested() const { return state_->IsCancellationRequested(); }

  // The first call runs every registered callback once, on the calling thread, with no lock held; callbacks
  // registered afterwards run at once. An exception from a callback reaches the caller after all have run.
  void Cancel() { state_->Cancel(); }

 private:
  std::shared_ptr<CancellationState> state_;
};

}  // namespace tarvex::foundation
