#pragma once

#include "foundation/errors/port_exception.h"

namespace tarvex::foundation {

// A foundation exception without a message; building one writes the base's one debug line.
class PortDefaultException : public PortException {
 public:
  PortDefaultException() = default;
};

}  // namespace tarvex::foundation
