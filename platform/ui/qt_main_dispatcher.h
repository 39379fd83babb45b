#pragma once

#include <memory>

#include "platform/mainthread/main_dispatcher.h"

class QObject;

namespace tarvex::platform {

// The main thread of a Qt program is its GUI thread: steps run there as queued calls, in posting order.
// Make it on the GUI thread, after the application object. Post drops the step and returns false once the
// application object is gone; RunAndWait then throws MainThreadEndedError. RunAndWait from another thread
// waits for the GUI thread's event loop, so it must not be called while that loop has stopped running.
class QtMainDispatcher final : public MainDispatcher {
 public:
  QtMainDispatcher();
  ~QtMainDispatcher() override;
  QtMainDispatcher(const QtMainDispatcher&) = delete;
  QtMainDispatcher& operator=(const QtMainDispatcher&) = delete;

  bool Post(std::function<void()> step) override;
  void RunAndWait(std::function<void()> step) override;
  bool IsMainThread() const override;

 private:
  std::unique_ptr<QObject> context_;
};

}  // namespace tarvex::platform
