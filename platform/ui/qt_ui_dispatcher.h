#pragma once

#include <memory>

#include "platform/ui/ui_dispatcher.h"

class QObject;

namespace tarvex::platform {

// Posts work to the Qt GUI thread as a queued call. Make it on the GUI thread, after the application object.
class QtUiDispatcher final : public UiDispatcher {
 public:
  QtUiDispatcher();
  ~QtUiDispatcher() override;
  void Post(std::function<void()> work) override;

 private:
  std::unique_ptr<QObject> context_;
};

}  // namespace tarvex::platform
