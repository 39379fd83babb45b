#pragma once

#include <chrono>
#include <functional>
#include <memory>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/any_io_executor.hpp>

#include "foundation/common/one_shot_timer.h"
#include "foundation/common/timer_service.h"

namespace tarvex::foundation {

// Real one-shot timers: an asio::steady_timer per timer, each on a strand of the given executor, so the
// callbacks run on that executor's threads.
class AsioTimerService : public TimerService {
 public:
  explicit AsioTimerService(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  std::unique_ptr<OneShotTimer> Start(std::chrono::milliseconds dueTime,
                                      std::function<void()> onFire) override;

 private:
  asio::any_io_executor executor_;
};

}  // namespace tarvex::foundation
