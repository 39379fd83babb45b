#pragma once

#include <functional>

namespace tarvex::platform {

// Runs work on the UI thread. Post may be called from any thread and never waits; the work runs later, in
// posting order.
class UiDispatcher {
 public:
  virtual ~UiDispatcher() = default;
  virtual void Post(std::function<void()> work) = 0;
};

}  // namespace tarvex::platform
