#pragma once

#include <stdexcept>

namespace tarvex::foundation {

// A stored value does not have the form the reader asked for.
class InvalidCastError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tarvex::foundation
