#include "foundation/common/timer_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "foundation/common/task_pool.h"

namespace tarvex::foundation {
namespace {

using namespace std::chrono_literals;

// A pool thread may still start a timer while the process ends and its statics are torn down (a session's
// read with a time limit resuming late): the default timer service must outlive every static made after the
// task pool. An exit handler registered between the pool and the first timer runs after the statics the
// timer service made would have been destroyed, and before the pool is.
TEST(TimerServiceTest, TheDefaultServiceStillStartsTimersWhileTheProcessEnds) {
  // A fresh process (the threadsafe style runs this test again from the start): a plain fork of this one,
  // whose task pool may already run, copies the pool's wait state without its threads, and the child's exit
  // then waits for ever on threads that do not exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        (void)TaskPool::Executor();
        std::atexit([] { TimerService::Default().Start(1h, [] {}).reset(); });
        TimerService::Default().Start(1h, [] {}).reset();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarvex::foundation
