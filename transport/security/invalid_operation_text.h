// A helper for the tests of this folder.
#pragma once

#include <functional>
#include <string>

#include "transport/common/transport_exceptions.h"

namespace tarvex::transport::testing {

// The message of the InvalidOperationException that f throws, or "no error" when it throws none.
inline std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const InvalidOperationException& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace tarvex::transport::testing
