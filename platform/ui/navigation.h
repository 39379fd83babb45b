#pragma once

#include <string_view>

namespace tarvex::platform {

// The window's page stack. Pages are named; Push of a name the UI does not know does nothing but log.
// Called on the UI thread.
class Navigation {
 public:
  virtual ~Navigation() = default;
  virtual void Push(std::string_view page) = 0;
  virtual void Pop() = 0;
};

}  // namespace tarvex::platform
