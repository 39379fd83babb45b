#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/common/event.h"
#include "server/session_server.h"

namespace tarvex::server::test {

// The state events (and Closing) of one session server as they are raised. A session that ends while a test
// tears down may still raise one on its own thread after the recorder is gone: the handlers keep what they
// write alive themselves, and the recorder unsubscribes when it goes.
class ServerStateRecorder {
 public:
  static constexpr std::chrono::milliseconds kLimit{20000};

  explicit ServerStateRecorder(SessionServer& server) : server_(server) {
    stateToken_ = server.StateChanged.Subscribe([seen = seen_](const ServerStateEventArgs& args) {
      std::lock_guard lock(seen->mutex);
      seen->states.push_back(args.State());
      seen->errors.push_back(args.Error());
      seen->changed.notify_all();
    });
    closingToken_ = server.Closing.Subscribe([seen = seen_] {
      std::lock_guard lock(seen->mutex);
      seen->closings.push_back(seen->states.size());
    });
  }
  ~ServerStateRecorder() {
    server_.StateChanged.Unsubscribe(stateToken_);
    server_.Closing.Unsubscribe(closingToken_);
  }
  ServerStateRecorder(const ServerStateRecorder&) = delete;
  ServerStateRecorder& operator=(const ServerStateRecorder&) = delete;

  // True once the states so far begin with the prefix.
  bool WaitFor(const std::vector<int32_t>& prefix, std::chrono::milliseconds limit = kLimit) {
    std::unique_lock lock(seen_->mutex);
    return seen_->changed.wait_for(lock, limit, [&] {
      const auto& states = seen_->states;
      return states.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), states.begin());
    });
  }
  bool WaitCount(size_t count, std::chrono::milliseconds limit = kLimit) {
    std::unique_lock lock(seen_->mutex);
    return seen_->changed.wait_for(lock, limit, [&] { return seen_->states.size() >= count; });
  }
  std::vector<int32_t> States() {
    std::lock_guard lock(seen_->mutex);
    return seen_->states;
  }
  // The errors the events carried, in order, without the events that carried none.
  std::vector<std::exception_ptr> Errors() {
    std::lock_guard lock(seen_->mutex);
    std::vector<std::exception_ptr> errors;
    for (const auto& error : seen_->errors) {
      if (error) errors.push_back(error);
    }
    return errors;
  }
  // The error of each event of the given state, none included.
  std::vector<std::exception_ptr> ErrorsOf(int32_t state) {
    std::lock_guard lock(seen_->mutex);
    std::vector<std::exception_ptr> errors;
    for (size_t i = 0; i < seen_->states.size(); ++i) {
      if (seen_->states[i] == state) errors.push_back(seen_->errors[i]);
    }
    return errors;
  }
  // For each Closing, how many state events had come before it.
  std::vector<size_t> Closings() {
    std::lock_guard lock(seen_->mutex);
    return seen_->closings;
  }

 private:
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> states;
    std::vector<std::exception_ptr> errors;
    std::vector<size_t> closings;
  };
  SessionServer& server_;
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  foundation::EventToken stateToken_;
  foundation::EventToken closingToken_;
};

}  // namespace tarvex::server::test
