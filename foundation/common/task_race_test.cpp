#include "foundation/common/task_race.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "foundation/common/cancellation_source.h"

namespace tarvex::foundation {
namespace {

using namespace std::chrono_literals;

// Fires every timer on the starting thread, before Start returns: the limit is over before the race has
// attached its continuation to the watched task.
class FiringTimerService final : public TimerService {
 public:
  std::unique_ptr<OneShotTimer> Start(std::chrono::milliseconds, std::function<void()> onFire) override {
    onFire();
    return std::make_unique<DoneTimer>();
  }

 private:
  struct DoneTimer final : OneShotTimer {
    void Cancel() override {}
  };
};

TEST(TaskRaceTest, ASideThatWinsBeforeTheContinuationIsAttachedLeavesNothingOnTheTask) {
  // What the continuation holds (here a marker) must be let go at once, or a task that never finishes keeps
  // every lost race alive.
  struct Case {
    const char* name;
    void (*race)(const std::shared_ptr<SharedTaskCore>&, std::function<void()>, std::function<void()>);
  };
  const Case cases[] = {
      {"timer fires inside Start",
       [](const std::shared_ptr<SharedTaskCore>& task, std::function<void()> other, std::function<void()> done) {
         FiringTimerService timers;
         TaskRace::AgainstTimer(task, 1ms, timers, std::move(other), std::move(done));
       }},
      {"token already cancelled",
       [](const std::shared_ptr<SharedTaskCore>& task, std::function<void()> other, std::function<void()> done) {
         CancellationSource source;
         source.Cancel();
         TaskRace::AgainstCancellation(task, source.Token(), std::move(other), std::move(done));
       }},
  };
  for (const Case& c : cases) {
    auto task = std::make_shared<SharedTaskCore>();
    auto marker = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = marker;
    int otherSide = 0;
    int finished = 0;
    c.race(task, [&] { ++otherSide; }, [&finished, marker = std::move(marker)] { ++finished; });
    EXPECT_EQ(otherSide, 1) << c.name;
    EXPECT_TRUE(watch.expired()) << c.name;
    task->TryComplete(TaskStatus::kRanToCompletion, nullptr);
    EXPECT_EQ(finished, 0) << c.name;
  }
}

}  // namespace
}  // namespace tarvex::foundation
