#include "foundation/common/task_race.h"

#include <mutex>
#include <utility>

#include "foundation/common/cancellation_registration.h"
#include "foundation/common/one_shot_timer.h"

namespace tarvex::foundation {
namespace {

// Shared by the continuation (which owns it while it is attached) and the other side (which sees it weakly).
template <class Guard>
struct Race {
  std::mutex mutex;
  Guard guard;
  SharedTaskCore::ContinuationId continuationId = 0;
  bool finished = false;
  bool lost = false;  // the other side won, possibly before the continuation was attached
  std::weak_ptr<SharedTaskCore> watched;

  // The guard of a race that the other side won is released without waiting for that side's callback, which
  // is what releases the race.
  ~Race() { DisposeGuard(guard); }

  // Called when the other side won: the continuation is of no use any more.
  static void DropContinuation(const std::weak_ptr<Race>& weakRace) {
    auto race = weakRace.lock();
    if (!race) return;
    SharedTaskCore::ContinuationId id;
    {
      std::lock_guard lock(race->mutex);
      race->lost = true;
      id = std::exchange(race->continuationId, 0);
    }
    if (auto watched = race->watched.lock(); watched && id != 0) watched->RemoveContinuation(id);
  }

  // Called by the continuation: takes the guard out so that it is released outside the lock.
  Guard Finish() {
    std::lock_guard lock(mutex);
    finished = true;
    continuationId = 0;
    return std::move(guard);
  }

  void Attach(const std::shared_ptr<Race>& self, const std::shared_ptr<SharedTaskCore>& task,
              std::function<void()> onFinished) {
    auto id = task->AddContinuation([self, onFinished = std::move(onFinished)] {
      auto released = self->Finish();
      DisposeGuard(released);
      onFinished();
    });
    {
      std::lock_guard lock(mutex);
      if (finished) return;
      if (!lost) {
        continuationId = id;
        return;
      }
    }
    // The timer fired or the token was cancelled before the continuation was attached: nobody else will
    // remove it, and left on a task that never finishes it would keep this race alive.
    task->RemoveContinuation(id);
  }

  static void DisposeGuard(std::unique_ptr<OneShotTimer>& timer) { timer.reset(); }
  static void DisposeGuard(CancellationRegistration& registration) { registration.Unregister(); }
};

}  // namespace

void TaskRace::AgainstTimer(const std::shared_ptr<SharedTaskCore>& watched, std::chrono::milliseconds dueTime,
                            TimerService& timers, std::function<void()> onExpired,
                            std::function<void()> onFinished) {
  using TimerRace = Race<std::unique_ptr<OneShotTimer>>;
  auto race = std::make_shared<TimerRace>();
  race->watched = watched;
  std::weak_ptr<TimerRace> weakRace = race;
  auto timer = timers.Start(dueTime, [weakRace, onExpired = std::move(onExpired)] {
    onExpired();
    TimerRace::DropContinuation(weakRace);
  });
  {
    std::lock_guard lock(race->mutex);
    race->guard = std::move(timer);
  }
  race->Attach(race, watched, std::move(onFinished));
}

void TaskRace::AgainstCancellation(const std::shared_ptr<SharedTaskCore>& watched,
                                   const CancellationToken& token, std::function<void()> onCanceled,
                                   std::function<void()> onFinished) {
  using CancelRace = Race<CancellationRegistration>;
  auto race = std::make_shared<CancelRace>();
  race->watched = watched;
  std::weak_ptr<CancelRace> weakRace = race;
  auto registration = token.Register([weakRace, onCanceled = std::move(onCanceled)] {
    onCanceled();
    CancelRace::DropContinuation(weakRace);
  });
  {
    std::lock_guard lock(race->mutex);
    race->guard = std::move(registration);
  }
  race->Attach(race, watched, std::move(onFinished));
}

}  // namespace tarvex::foundation
