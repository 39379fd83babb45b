#include "foundation/errors/disposable_base.h"

namespace tarvex::foundation {

void DisposableBase::Dispose() {
  if (released_.exchange(true, std::memory_order_acq_rel)) return;
  Release(true);
}

void DisposableBase::ReleaseOnDestruction() noexcept {
  if (released_.exchange(true, std::memory_order_acq_rel)) return;
  try {
    Release(false);
  } catch (...) {
    // A destructor must not throw; what could not be released is lost with the object.
  }
}

}  // namespace tarvex::foundation
