#include "foundation/common/async_lock.h"

#include "foundation/common/timeout.h"

namespace tarvex::foundation {

asio::awaitable<AsyncLock::Releaser> AsyncLock::LockAsync() {
  // A free lock needs no inner wait (and no frame for it).
  if (permit_.TryAcquire()) co_return Releaser(this);
  auto acquire = permit_.AcquireAsync(kInfiniteTimeout);
  co_await std::move(acquire);
  Releaser releaser(this);
  co_return releaser;
}

AsyncLock::Releaser AsyncLock::Lock() {
  permit_.Acquire(kInfiniteTimeout);
  return Releaser(this);
}

AsyncLock::Releaser AsyncLock::TryLock(std::chrono::nanoseconds timeout) {
  return permit_.Acquire(timeout) ? Releaser(this) : Releaser();
}

}  // namespace tarvex::foundation
