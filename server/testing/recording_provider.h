/*
 * Turns provider callbacks into text entries that a test can compare in order. The recording
 * callbacks go through Add, which appends under the same mutex that Calls holds while it copies
 * the list, so a session thread may report while the test reads. The callbacks with empty bodies
 * leave no entry.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "server/session_provider.h"

namespace tarvex::server::test {

// A session provider that records each call as a short text ("result:<reason>:<connected>:<result>",
// "ended:<reconnect>", "started", "failed") and answers SessionEnded with true.
class RecordingProvider : public SessionProvider {
 public:
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  void Start() override {}
  void Stop() override {}
  void ConnectionFailed(const std::any&, std::exception_ptr) override { Add("failed"); }
  int32_t SessionStarted(RemoteSession*) override {
    Add("started");
    return 0;
  }
  void SessionResult(RemoteSession*, bool connected, int32_t result, bool, int32_t reason) override {
    // std::to_string prints a bool as 1 or 0: reason 4, connected true and result 0 give
    // "result:4:1:0".
    Add("result:" + std::to_string(reason) + ":" + std::to_string(connected) + ":" + std::to_string(result));
  }
  bool SessionEnded(RemoteSession*, bool reconnect, int32_t) override {
    Add(std::string("ended:") + (reconnect ? "1" : "0"));
    return true;
  }
  void SessionClosed(RemoteSession*) override {}
  void Notify(int32_t) override {}
  void NotifyLost(int32_t) override {}
  void Resume() override {}
  void Refresh() override {}

 private:
  void Add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace tarvex::server::test
