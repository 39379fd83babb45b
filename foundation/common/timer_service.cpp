#include "foundation/common/timer_service.h"

#include "foundation/common/asio_timer_service.h"
#include "foundation/common/task_pool.h"

namespace tarvex::foundation {
namespace {

// Creates the task pool only when the first timer starts, so that objects which merely may time out do not.
// Never destroyed: the pool's threads may still start a timer while the process's statics are torn down.
class PoolTimerService : public TimerService {
 public:
  std::unique_ptr<OneShotTimer> Start(std::chrono::milliseconds dueTime,
                                      std::function<void()> onFire) override {
    static auto* const service = new AsioTimerService(TaskPool::Executor());
    return service->Start(dueTime, std::move(onFire));
  }
};

}  // namespace

TimerService& TimerService::Default() {
  static auto* const service = new PoolTimerService;
  return *service;
}

}  // namespace tarvex::foundation
