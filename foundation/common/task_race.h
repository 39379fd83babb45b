#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "foundation/common/cancellation_token.h"
#include "foundation/common/shared_task_core.h"
#include "foundation/common/timer_service.h"

namespace tarvex::foundation {

// The two races behind the time-limited and cancellable task helpers (task_limits.h). Each runs onFinished
// synchronously on the thread that completes the watched task, and onExpired / onCanceled when the other
// side comes first; both may run, so both must only try to complete what they race for.
class TaskRace {
 public:
  // Starts a one-shot timer of the given due time. The continuation disposes the timer before it calls
  // onFinished; a timer that fires first drops the continuation, so a task that never finishes does not keep
  // the race alive.
  static void AgainstTimer(const std::shared_ptr<SharedTaskCore>& watched, std::chrono::milliseconds dueTime,
                           TimerService& timers, std::function<void()> onExpired,
                           std::function<void()> onFinished);

  // Registers onCanceled on the token. The continuation removes the registration before it calls onFinished;
  // a cancellation that comes first drops the continuation.
  static void AgainstCancellation(const std::shared_ptr<SharedTaskCore>& watched,
                                  const CancellationToken& token, std::function<void()> onCanceled,
                                  std::function<void()> onFinished);
};

}  // namespace tarvex::foundation
