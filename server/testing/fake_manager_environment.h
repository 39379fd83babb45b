#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/common/manual_timer_service.h"
#include "foundation/testing/eventually.h"
#include "server/connection_manager_environment.h"
#include "server/session_config.h"

namespace tarvex::server::test {

// The connection manager's outside world for tests: a tick clock and a ManualTimerService that move
// together (Advance), host entries the test sets, and a record of every attempt, closed session and
// published status.
class FakeManagerEnvironment : public ConnectionManagerEnvironment {
 public:
  int32_t Now() override { return now_.load(); }
  foundation::TimerService& Timers() override { return timers; }

  // Moves the clock and fires the timers that have come due.
  void Advance(int32_t milliseconds) {
    now_.fetch_add(milliseconds);
    timers.Advance(std::chrono::milliseconds(milliseconds));
  }
  void SetNow(int32_t value) { now_.store(value); }

  std::vector<std::shared_ptr<settings::HostSettings>> HostEntries() override {
    std::lock_guard lock(mutex_);
    if (failHostEntries) throw std::runtime_error("no host entry list");
    return entries_;
  }
  void SetEntries(std::vector<std::shared_ptr<settings::HostSettings>> entries) {
    std::lock_guard lock(mutex_);
    entries_ = std::move(entries);
  }
  std::optional<std::string> CheckIntervalText() override {
    std::lock_guard lock(mutex_);
    return checkInterval_;
  }
  void SetCheckInterval(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    checkInterval_ = std::move(text);
  }

  void Connect(const SessionConfig& entry, std::optional<foundation::ValueRecord>) override {
    std::lock_guard lock(mutex_);
    connects_.push_back(entry.Name);
  }
  void AttemptSettled() override { settled_.fetch_add(1); }
  PeerAttempt ConnectViaPeer(const SessionConfig& entry, const std::string&, std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    peerConnects_.push_back(entry.Name);
    return peerAttempt;
  }
  void CloseSession(const foundation::Guid& sessionId, int32_t cause) override {
    std::lock_guard lock(mutex_);
    closed_.push_back({sessionId, cause});
  }
  void BroadcastStatus(int32_t state, const std::string& text) override {
    std::lock_guard lock(mutex_);
    statuses_.push_back({state, text});
  }
  int32_t HubState() override { return hubState.load(); }
  void NotifySettingsChanged(int32_t code) override {
    std::lock_guard lock(mutex_);
    notified_.push_back(code);
  }
  void StoreOverallState(int32_t state) override { overallState.store(state); }
  void RaiseExtendedChanged() override {}
  bool NoEntriesIsFailure() override { return false; }
  bool OwnProfileFollowsOptions() override { return false; }
  int32_t LookupViewEndpoint(std::string&) override { return -1; }
  void SaveConnectionInfo(const std::string&, const std::string&, const std::string&) override {}
  bool PlatformFlag() override { return false; }

  std::vector<std::string> Connects() {
    std::lock_guard lock(mutex_);
    return connects_;
  }
  std::vector<std::string> PeerConnects() {
    std::lock_guard lock(mutex_);
    return peerConnects_;
  }
  std::vector<std::pair<foundation::Guid, int32_t>> Closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::vector<std::pair<int32_t, std::string>> Statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::vector<int32_t> Notified() {
    std::lock_guard lock(mutex_);
    return notified_;
  }

  foundation::ManualTimerService timers;
  std::atomic<int32_t> hubState{0};
  std::atomic<int32_t> overallState{-99};
  std::atomic<int32_t> settled_{0};
  bool failHostEntries = false;
  PeerAttempt peerAttempt;

 private:
  std::atomic<int32_t> now_{1000};
  std::mutex mutex_;
  std::vector<std::shared_ptr<settings::HostSettings>> entries_;
  std::optional<std::string> checkInterval_;
  std::vector<std::string> connects_;
  std::vector<std::string> peerConnects_;
  std::vector<std::pair<foundation::Guid, int32_t>> closed_;
  std::vector<std::pair<int32_t, std::string>> statuses_;
  std::vector<int32_t> notified_;
};

// Runs stop, which waits on the environment's timers (the restart wait, then the wait for the worker to end),
// on a thread of its own and moves the timers on in steps of `step` until it returns. The steps add up to less
// than `limit` (the manager's StopWorkerLimit), so every wait up to one step long ends while the stop's own
// limit never fires: the stop always waits for the worker to end, however slowly that thread runs. Firing
// every pending timer instead would also fire that limit and let the stop give up early.
inline void StopWhileAdvancing(FakeManagerEnvironment& env, const std::function<void()>& stop, int32_t step,
                               int32_t limit) {
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    stop();
    done = true;
  });
  int64_t advanced = 0;
  while (!done) {
    if (advanced + step < limit) {
      env.timers.Advance(std::chrono::milliseconds(step));
      advanced += step;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stopper.join();
}

using foundation::Eventually;

}  // namespace tarvex::server::test
