#pragma once

#include <stdexcept>
#include <string>

namespace tarvex::foundation {

// Thrown to the code that awaits or waits on work that was cancelled: a cancelled SharedTask, a cancelled
// CancellationToken (ThrowIfCancellationRequested).
class OperationCanceledException : public std::runtime_error {
 public:
  OperationCanceledException() : std::runtime_error("The operation was canceled.") {}
  explicit OperationCanceledException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tarvex::foundation
