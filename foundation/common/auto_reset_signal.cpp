/*
 * Awaited waits that hand over to the permit queue: the timed form returns whether the permit was
 * taken, the untimed one needs no answer.
 */
#include "foundation/common/auto_reset_signal.h"

#include "foundation/common/timeout.h"

namespace tarvex::foundation {

asio::awaitable<bool> AutoResetSignal::WaitAsync(std::chrono::nanoseconds timeout) {
  auto acquire = permit_.AcquireAsync(timeout);
  bool taken = co_await std::move(acquire);
  co_return taken;
}

asio::awaitable<void> AutoResetSignal::WaitAsync() {
  auto acquire = permit_.AcquireAsync(kInfiniteTimeout);
  co_await std::move(acquire);
}

}  // namespace tarvex::foundation
