#include "foundation/common/asio_timer_service.h"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <stdexcept>
#include <system_error>

namespace tarvex::foundation {
namespace {

// Lives as long as the wait is outstanding or a handle refers to it; every use of the timer and the callback
// happens on the strand.
struct TimerCore {
  TimerCore(asio::any_io_executor executor, std::function<void()> callback)
      : strand(asio::make_strand(std::move(executor))), timer(strand), onFire(std::move(callback)) {}

  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  std::function<void()> onFire;
  std::atomic<bool> canceled{false};
};

class AsioOneShotTimer : public OneShotTimer {
 public:
  explicit AsioOneShotTimer(std::shared_ptr<TimerCore> core) : core_(std::move(core)) {}
  ~AsioOneShotTimer() override { Cancel(); }

  void Cancel() override {
    if (core_->canceled.exchange(true)) return;
    asio::post(core_->strand, [core = core_] {
      core->timer.cancel();
      // Releases what the callback holds without waiting for the cancelled wait to come back.
      core->onFire = nullptr;
    });
  }

 private:
  std::shared_ptr<TimerCore> core_;
};

}  // namespace

std::unique_ptr<OneShotTimer> AsioTimerService::Start(std::chrono::milliseconds dueTime,
                                                      std::function<void()> onFire) {
  if (dueTime < std::chrono::milliseconds::zero()) {
    throw std::invalid_argument("A timer's due time must be zero or positive.");
  }
  auto core = std::make_shared<TimerCore>(executor_, std::move(onFire));
  core->timer.expires_after(dueTime);
  core->timer.async_wait(asio::bind_executor(core->strand, [core](std::error_code error) {
    auto callback = std::move(core->onFire);
    core->onFire = nullptr;
    if (error || core->canceled.load() || !callback) return;
    callback();
  }));
  return std::make_unique<AsioOneShotTimer>(std::move(core));
}

}  // namespace tarvex::foundation
