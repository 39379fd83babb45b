#include "foundation/common/timer_service.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)TaskPool::Executor();
    std::atexit([] { TimerService::Default().Start(1h, [] {}).reset(); });
    TimerService::Default().Start(1h, [] {}).reset();
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace tarvex::foundation
