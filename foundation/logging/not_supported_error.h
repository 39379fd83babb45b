#pragma once

#include <stdexcept>

namespace tarvex::foundation {

// Raised by a member that its class offers but does not support.
class NotSupportedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace tarvex::foundation
