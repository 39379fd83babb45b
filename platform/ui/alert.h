#pragma once

#include <functional>
#include <string>

namespace tarvex::platform {

// A modal yes-or-no question to the user. Ask returns at once; the answer arrives later, once, on the UI
// thread (true for accept). Called on the UI thread.
class Alert {
 public:
  virtual ~Alert() = default;
  virtual void Ask(const std::string& title, const std::string& message, const std::string& accept,
                   const std::string& cancel, std::function<void(bool)> answer) = 0;
};

}  // namespace tarvex::platform
