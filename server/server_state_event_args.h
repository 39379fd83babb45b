#pragma once

#include <cstdint>
#include <exception>

namespace tarvex::server {

// The states of the session server.
enum class ServerState : int32_t { kStopped = 0, kStarting = 1, kRunning = 2, kStopping = 3, kFailed = 4 };

// The record of a state change of the session server: the state and, for a failure (state 4), its error.
class ServerStateEventArgs {
 public:
  explicit ServerStateEventArgs(int32_t state) : state_(state) {}
  explicit ServerStateEventArgs(std::exception_ptr error)
      : error_(std::move(error)), state_(static_cast<int32_t>(ServerState::kFailed)) {}

  const std::exception_ptr& Error() const { return error_; }
  void SetError(std::exception_ptr error) { error_ = std::move(error); }
  int32_t State() const { return state_; }
  void SetState(int32_t state) { state_ = state; }

 private:
  std::exception_ptr error_;
  int32_t state_ = 0;
};

}  // namespace tarvex::server
