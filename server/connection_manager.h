#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/common/event.h"
#include "foundation/config/guid.h"
#include "foundation/errors/value_record.h"
#include "foundation/logging/log_source.h"
#include "foundation/shared/reentrant_lock.h"
#include "server/connection_manager_environment.h"
#include "server/manager_signals.h"
#include "server/retry_delay_table.h"
#include "server/session_config.h"
#include "server/session_provider.h"

namespace tarvex::settings {
class SettingsProfile;
}

namespace tarvex::server {

class RemoteSession;

// Every pause, wait and limit of the connection manager, in milliseconds, so that tests run them short.
struct ConnectionManagerTimes {
  int32_t DirectAttemptLimit = 300000;  // a direct attempt waits this long for its outcome
  int32_t PeerAttemptLimit = 35000;     // an attempt through a connected peer
  int32_t WatchdogLimit = 600000;       // a worker whose heartbeat is older is replaced
  int32_t RestartWait = 30000;          // a restart waits this long for every entry to be dealt with
  int32_t IdleWait = 300000;            // the longest idle wait of a pass
  int32_t BusyWait = 60000;             // idle wait while a duplicate entry is busy
  int32_t HeldWait = 30000;             // idle wait while a restart holds entries
  int32_t StartSleep = 2000;            // before a new worker's first pass
  int32_t ErrorSleep = 1000;            // after a pass that ended in an error
  int32_t MinimumGap = 10000;           // the shortest pause before reconnecting an ended session
  int32_t PeerRetryGap = 60000;         // after a failed start through a peer; also the re-arm offset
  int32_t StopWorkerLimit = 35000;      // StopWorker waits this long for the worker to end
  int32_t ReconnectFloor = 900000;      // the pause after a session that the peer ended for good
  int32_t DefaultCheckInterval = 43200000;  // when the store holds none (or no number)
  RetryDelayTable Retry;
};

// Status states that SetStatus publishes (see StateName).
struct ConnectionStatus {
  std::string Text;
  int32_t State = 0;
};

// Keeps the host's outbound connection entries (one SessionConfig per configured host entry) and decides
// when each is tried, from one background worker that a watchdog replaces when its heartbeat grows old.
// Outcomes come back through the SessionProvider members, which the connection service's users and the
// remote sessions call on their own threads.
//
// Times are 32-bit millisecond ticks (Environment().Now()) compared only through Elapsed, so they may wrap.
// Every wait runs on the environment's TimerService.
//
// Threads: Lock (re-entrant) guards Entries, CurrentEntry and the entries' run-time fields; events and peer
// calls go out without it. The worker runs on a thread of its own; each worker has its own stop token, and a
// replaced worker is told to stop before its successor starts, so that two loops never drive the entries.
class ConnectionManager : public SessionProvider, public std::enable_shared_from_this<ConnectionManager> {
 public:
  static constexpr int32_t kAttemptTimedOut = static_cast<int32_t>(0xC004C006u);
  static constexpr int32_t kPeerAttemptTimedOut = static_cast<int32_t>(0x8A0F010Cu);
  static constexpr int32_t kNoConnectionInfo = static_cast<int32_t>(0x8A0D0300u);
  static constexpr int32_t kFailed = static_cast<int32_t>(0x80004005u);
  static constexpr int32_t kSessionEndedForGood = static_cast<int32_t>(0x8A0C2002u);

  static std::shared_ptr<ConnectionManager> Create(std::shared_ptr<ConnectionManagerEnvironment> environment,
                                                   ConnectionManagerTimes times = {});
  // The process-wide manager over the system's environment, made on first use (safely, also when first used
  // on two threads at once).
  static ConnectionManager& Instance();

  ~ConnectionManager() override;
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  // a - b with 32-bit wrap-around: negative when a is before b.
  static int32_t Elapsed(int32_t a, int32_t b);
  // The tick `milliseconds` after `tick`, wrapping.
  static int32_t Later(int32_t tick, int32_t milliseconds);
  static int32_t ComputeRetryDelay(int32_t code, int32_t attempts, const RetryDelayTable& table = {});
  // The endpoint form a session's server endpoint takes before it is compared with an entry's Endpoint.
  static std::string NormalizeText(const std::string& text);
  static const char* StateName(int32_t state);

  int32_t Now() const { return environment_->Now(); }
  const ConnectionManagerTimes& Times() const { return times_; }
  ConnectionManagerEnvironment& Environment() { return *environment_; }

  // SessionProvider.
  void Start() override;
  void Stop() override;
  void ConnectionFailed(const std::any& source, std::exception_ptr error) override { OnAttemptFailed(source, error); }
  int32_t SessionStarted(RemoteSession* session) override { return OnSessionStarted(session); }
  void SessionResult(RemoteSession* session, bool connected, int32_t result, bool takeSessionId,
                     int32_t reason) override {
    OnSessionState(session, connected, result, takeSessionId, reason);
  }
  bool SessionEnded(RemoteSession* session, bool reconnect, int32_t delay) override {
    return ScheduleEntries(session, reconnect, delay);
  }
  void SessionClosed(RemoteSession* session) override { OnSessionClosed(session); }
  void Notify(int32_t code) override { QueueFlags(code); }
  void NotifyLost(int32_t code) override { Restart(code); }
  void Resume() override { Wake(); }
  void Refresh() override { RefreshAndReload(); }

  void Dispose();

  // Restart protocol.
  void Restart(int32_t reason);
  void QueueFlags(int32_t flags);
  void BeginRestart();
  bool AllAttemptsDone();

  // Worker.
  void StartWorker();
  // Stops the current worker and waits for it at most Times().StopWorkerLimit; true when it ended.
  bool StopWorker();
  bool IsStopRequested() const;
  void Watchdog();
  // Whether a worker is running now, and how many worker threads have not ended yet (a replaced worker
  // counts until it has left its last wait).
  bool HasWorker() const;
  int32_t RunningWorkers() const { return runningWorkers_.load(); }

  // Status.
  void SetStatus(int32_t state, const std::string& text);
  ConnectionStatus Status() const;
  foundation::Event<int32_t, const std::string&> StatusChanged;

  int32_t GetCheckInterval();
  void ComputeOverallState();
  int32_t OverallState() const { return overallState_.load(); }

  int32_t GetConnectionInfo(std::string& endpoint, std::string& text, std::string& displayText);
  bool TryGetConnectedInfo(std::string& endpoint, std::string& text, std::string& displayText);
  void PublishConnectionInfo();
  bool GetEntryStatusByKey(const std::string& key, int32_t& state, std::string& text);
  bool GetEntryStatusByName(const std::string& spec, int32_t& state, std::string& text);
  bool GetEntryEndpointByName(const std::string& spec, std::string& endpoint, std::string& text,
                              std::optional<foundation::ValueRecord>& record);

  // Brings the host entries of one settings profile into the process-wide host entry list (matched by
  // display text and second text), or takes them out; both end with Watchdog.
  void ApplyProfileEntries(const settings::SettingsProfile& profile);
  void RemoveProfileEntries(const settings::SettingsProfile& profile);

  void RefreshAndReload();
  bool PlatformFlag() const { return platformFlag_.load(); }
  void Wake();
  void SignalChange();
  void SignalProgress();

  // Attempts and outcomes.
  int32_t StartAttempt(const std::shared_ptr<SessionConfig>& entry, const std::string& name,
                       const std::string& host, const std::string& displayText);
  int32_t StartViaPeer(const std::shared_ptr<SessionConfig>& entry, const std::string& name,
                       const std::string& host, const std::string& displayText);
  int32_t OnAttemptResult(const std::shared_ptr<SessionConfig>& entry, const std::string& name,
                          const std::string& host, const std::string& displayText);
  void OnAttemptFailed(const std::any& source, const std::exception_ptr& error);
  int32_t OnSessionStarted(RemoteSession* session);
  void OnSessionState(RemoteSession* session, bool connected, int32_t code, bool takeSessionId, int32_t reason);
  void OnSessionClosed(RemoteSession* session);
  bool ScheduleEntries(RemoteSession* session, bool reconnect, int32_t delay);
  int32_t FindEntry(const SessionConfig& candidate, int32_t count, int32_t& index);
  bool ShouldSkip(const SessionConfig& entry, int32_t index);
  // Writes one outcome into the entry's settings and publishes it as the status of kind `kind`.
  void ReportAttempt(int32_t kind, const std::string& text, const std::string& endpoint,
                     const std::shared_ptr<settings::HostSettings>& settings, const std::optional<std::string>& a,
                     const std::optional<std::string>& b, int32_t code, const std::optional<std::string>& c,
                     const std::optional<std::string>& d);
  // Folds a connection's certificate record into the entry's stored one: a decision carries over only to
  // the same certificate; a changed certificate needs a new local decision (choice 0).
  static void MergeTablesRecord(settings::HostSettings& settings, std::optional<foundation::ValueRecord> record);

  // Entry list.
  void ReloadEntries(bool enabled);
  void ApplyRestartFlags(int32_t flags);

  // A copy of the entries, for look-ups and tests; the objects are shared, so read their fields under
  // Lock().
  std::vector<std::shared_ptr<SessionConfig>> EntriesSnapshot() const;
  foundation::ReentrantLock& Lock() const { return lock_; }
  bool RestartInProgress() const { return restartInProgress_.load(); }
  int32_t PendingRestartFlags() const { return pendingRestartFlags_.load(); }
  int32_t AttemptedCount() const { return attemptedCount_.load(); }
  int32_t StartedCount() const { return startedCount_.load(); }
  int32_t FinishedCount() const { return finishedCount_.load(); }
  int64_t Heartbeat() const { return heartbeat_.load(); }
  ManagerSignals& Signals() { return signals_; }

 private:
  // One worker thread with its own stop token.
  struct Worker {
    std::atomic<bool> stop{false};
    std::atomic<bool> replaced{false};  // stopped by the watchdog: its successor keeps the entries
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;  // guarded by mutex
    std::string fault;  // guarded by mutex
    std::thread thread;

    bool IsDone() {
      std::lock_guard lock(mutex);
      return done;
    }
  };

  ConnectionManager(std::shared_ptr<ConnectionManagerEnvironment> environment, ConnectionManagerTimes times);

  // Marks the calling thread as writing this manager's own state where the hub hears of it (the connection
  // service's source for an attempt, the overall state in the extended settings): the notices that those
  // writes raise on this thread come back to QueueFlags and are not taken as changes.
  class OwnWrite {
   public:
    OwnWrite();
    ~OwnWrite();
    OwnWrite(const OwnWrite&) = delete;
    OwnWrite& operator=(const OwnWrite&) = delete;

   private:
    bool previous_;
  };

  void WorkerLoop(const std::shared_ptr<Worker>& worker);
  bool RunPass(const std::shared_ptr<Worker>& worker, int32_t& index);
  void TraceEntries();
  void Sleep(int32_t milliseconds, const std::shared_ptr<Worker>& worker);
  bool StopRequested(const Worker& worker) const;
  void StartWorkerLocked();
  // The stop token of the worker running on the calling thread; null on other threads.
  static const std::atomic<bool>* CurrentStopToken();
  void StoreOverallState(int32_t value);
  std::string EndpointText(const SessionConfig& entry) const;
  std::shared_ptr<SessionConfig> FindByPeerName(const std::string& name) const;

  std::shared_ptr<ConnectionManagerEnvironment> environment_;
  const ConnectionManagerTimes times_;
  foundation::LogSource log_;
  mutable foundation::ReentrantLock lock_;
  std::vector<std::shared_ptr<SessionConfig>> entries_;  // guarded by lock_
  std::shared_ptr<SessionConfig> currentEntry_;          // guarded by lock_
  ConnectionStatus status_;                              // guarded by lock_
  std::shared_ptr<Worker> worker_;                       // guarded by lock_
  std::vector<std::shared_ptr<Worker>> abandoned_;       // guarded by lock_: replaced, told to stop
  bool workerStopped_ = false;  // guarded by lock_: set by StopWorker; only Start starts a worker again
  ManagerSignals signals_;
  std::atomic<int32_t> pendingRestartFlags_{0};
  std::atomic<int32_t> attemptedCount_{0};
  std::atomic<int32_t> startedCount_{0};
  std::atomic<int32_t> finishedCount_{0};
  std::atomic<bool> restartInProgress_{false};
  std::atomic<int32_t> statusState_{0};
  std::atomic<int64_t> heartbeat_{0};
  std::atomic<int32_t> overallState_{0};
  bool busy_ = false;                 // guarded by lock_: ApplyRestartFlags is running on the holder's thread
  int32_t heldRestartFlags_ = 0;      // guarded by lock_: flags of a re-entrant ApplyRestartFlags
  std::atomic<int32_t> cachedCheckInterval_{-1};
  std::atomic<bool> disposed_{false};
  std::atomic<bool> platformFlag_{false};
  std::atomic<int32_t> runningWorkers_{0};
};

}  // namespace tarvex::server
