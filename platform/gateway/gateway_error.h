#pragma once

#include <stdexcept>

namespace tarvex::platform {

// A failure of the gateway layer: a script that cannot be fetched or evaluated, or settings that cannot be
// read. The message never holds credentials.
class GatewayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tarvex::platform
