#pragma once

#include <cstdint>
#include <string>

#include "foundation/common/shared_task.h"

namespace tarvex::app {

// An asynchronous yes-or-no question to the user. The generation names the resolution run that asks, so a
// question from a run that has ended can be answered no.
class IUserPrompt {
 public:
  virtual ~IUserPrompt() = default;
  virtual foundation::SharedTask<bool> AskAsync(int32_t generation, const std::string& title,
                                                const std::string& message, const std::string& accept,
                                                const std::string& cancel) = 0;
};

}  // namespace tarvex::app
