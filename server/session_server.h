#pragma once

#include <asio/awaitable.hpp>
#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/common/completion_source.h"
#include "foundation/common/event.h"
#include "foundation/common/manual_reset_signal.h"
#include "foundation/common/shared_task.h"
#include "foundation/config/guid.h"
#include "foundation/errors/value_record.h"
#include "foundation/logging/log_source.h"
#include "netclient/connection/role_names.h"
#include "server/retry_delay_table.h"
#include "server/server_state_event_args.h"
#include "server/session_config.h"
#include "server/session_provider.h"
#include "settings/host_settings.h"

namespace tarvex::settings {
class SettingsController;
}

namespace tarvex::server {

// The values one attempt hands to the connection service, in the service's order.
struct SessionConnectValues {
  std::string Host;         // the entry's connection kind
  int32_t Port = 0;
  std::string Profile;      // the role the host announces
  std::string DisplayText;  // the address
  std::string Name;         // the secondary name; comes back as the session's peer name
  std::string PostConnectText;
  uint8_t Channel1 = 0;
  uint8_t Channel2 = 0;
  uint16_t ChannelParameter = 0;
  std::shared_ptr<settings::HostSettingsFacade> Facade;
  std::optional<foundation::ValueRecord> Tables;
  bool Flag1 = false;
  bool Flag2 = false;
  bool OptionsFlag = false;
  foundation::Guid OptionsIdentity;
  std::string IdentityNumber;
};

// The host's session server: serves the host entry whose Order is 0. Start runs a worker on the task pool
// that asks the connection service to connect, waits until the connection's remote session reports the
// session started (or the attempt fails, its connection ends first, or Stop; at most attemptLimit), and then
// follows the session through the SessionProvider members. A connection that ends before its session started
// and asks for a reconnect is connected again after the interval, as one that ended after its start. Every state change is published through StateChanged, raised outside the lock; every worker run
// ends with a state-0 event (preceded by a state-4 event when the run recorded an error).
//
// States: 0 stopped, 1 starting, 2 running, 3 stopping, 4 failed. A session that ends without asking for a
// reconnect ends the worker as Stop does (state 3, then 0 from the worker's end), so State follows what
// the host core saw and a later Start works.
//
// Threads: Start, Stop and the provider members run on the callers' threads; Stop blocks its caller at most
// kStopWait (never call it on a task-pool thread). One mutex guards State, Error, the worker task and the
// run-time fields of Config.
class SessionServer : public SessionProvider {
 public:
  using ConnectFunction = std::function<void(const SessionConnectValues&)>;
  using CloseFunction = std::function<void(const foundation::Guid& sessionId, int32_t cause)>;

  static constexpr std::chrono::milliseconds kDefaultInterval{300};
  static constexpr std::chrono::milliseconds kStopWait{2000};
  // How long one attempt may wait for its session to start before it fails: above the connection layer's own
  // 60 s limit, so that a connection that never becomes ready is reported by that layer first.
  static constexpr std::chrono::milliseconds kAttemptLimit{90000};
  // A session that ends (asking for a reconnect) before it started or within kQuickEnd of its start ends
  // quickly. From the kQuickEndsBeforePause-th quick end in a row on, the next attempt waits the retry
  // table's delay for that many failures (a minute, growing) instead of the interval; a longer session or a
  // new Start clears the count.
  static constexpr std::chrono::milliseconds kQuickEnd{10000};
  static constexpr int32_t kQuickEndsBeforePause = 3;
  // The role the host announces on its own connection: the one whose connecting end receives on channel 9
  // and sends on channel 10, the channel values below.
  static constexpr std::string_view kProfileText = netclient::RoleNames::kRole3;
  static constexpr uint8_t kChannel1 = 9;
  static constexpr uint8_t kChannel2 = 10;
  static constexpr uint16_t kChannelParameter = 7;
  // The cause with which the session of a served entry is ended when the worker ends.
  static constexpr int32_t kEndCause = static_cast<int32_t>(0xC004C01Fu);

  foundation::Event<const ServerStateEventArgs&> StateChanged;
  // Raised once per worker run, after the worker's final state-0 event: also when the worker ended on its own
  // (a failure, a session that ended without reconnect, no entry to serve).
  foundation::Event<> Closing;

  explicit SessionServer(std::chrono::milliseconds interval = kDefaultInterval,
                         std::chrono::milliseconds attemptLimit = kAttemptLimit, RetryDelayTable retry = {});
  ~SessionServer() override;
  SessionServer(const SessionServer&) = delete;
  SessionServer& operator=(const SessionServer&) = delete;

  static std::shared_ptr<SessionServer> Instance();
  static bool HasInstance();
  static void ResetInstance();
  // Ends the process-wide server's worker (as its release would) while the task pool still runs; the exit
  // step that the first start of that server adds.
  static void EndWorkerAtExit();

  // How attempts reach the connection service (ConnectionService::Instance by default) and how a served
  // session is ended (PeerCalls by default).
  void SetConnector(ConnectFunction connect);
  void SetCloser(CloseFunction close);

  bool IsActive() const;
  int32_t State() const;
  void SetState(int32_t state);
  std::exception_ptr Error() const;
  void SetError(std::exception_ptr error);
  // A copy of the configuration being served, or none.
  std::optional<SessionConfig> ConfigSnapshot() const;

  void Start() override;
  void Stop() override;

  // Keeps the environment's server context for the connection service (the flag: attached for a start).
  void AttachEnvironment(std::any context, bool attached);
  std::any EnvironmentContext() const;
  // Re-reads the host options after they changed: the session status hub's initialization (its registries
  // and the initial preset and state, once per hub).
  static void RefreshOptions();
  // The configuration of the first entry whose Order is 0 with a host and a display text, or none. Resets
  // the entry's session fields.
  std::shared_ptr<SessionConfig> CreateSession(const std::vector<std::shared_ptr<settings::HostSettings>>& entries);

  void ConnectionFailed(const std::any& source, std::exception_ptr error) override;
  int32_t SessionStarted(RemoteSession* session) override;
  void SessionResult(RemoteSession* session, bool connected, int32_t result, bool takeSessionId,
                     int32_t reason) override;
  bool SessionEnded(RemoteSession* session, bool reconnect, int32_t delay) override;
  void SessionClosed(RemoteSession*) override {}
  void Notify(int32_t) override {}
  void NotifyLost(int32_t) override {}
  void Resume() override {}
  void Refresh() override {}

 private:
  // Signals the worker to stop and waits for it up to kStopWait.
  void EndWorker();
  // Completes the attempt under way, if any: every end of an attempt comes through here.
  void EndAttempt();
  // The pause before the next attempt after the quick ends so far: zero below kQuickEndsBeforePause.
  std::chrono::milliseconds ReconnectPause() const;
  int32_t QuickEnds() const;
  asio::awaitable<void> RunWorkerAsync(foundation::SharedTask<void> gate);
  asio::awaitable<void> RunLoopAsync();
  asio::awaitable<void> RunSessionAsync(std::shared_ptr<SessionConfig> config);
  void Raise(const ServerStateEventArgs& args);
  static void ConnectThroughService(const SessionConnectValues& values);

  const std::chrono::milliseconds interval_;
  const std::chrono::milliseconds attemptLimit_;
  const RetryDelayTable retry_;
  std::shared_ptr<settings::SettingsController> controller_;
  foundation::LogSource log_;
  foundation::ManualResetSignal stop_;

  mutable std::mutex mutex_;
  // Taken before mutex_ where a state change must be raised before the worker's end raises its own; a
  // handler of the stopping event may call Stop again on the same thread.
  std::recursive_mutex raiseOrder_;
  int32_t state_ = 0;                       // guarded by mutex_
  std::exception_ptr error_;                // guarded by mutex_
  std::optional<foundation::SharedTask<void>> worker_;  // guarded by mutex_
  uint64_t sessionsStarted_ = 0;            // guarded by mutex_
  std::optional<foundation::SharedTask<void>> ending_;  // guarded by mutex_: ended its run, raising its last events
  std::optional<foundation::CompletionSource<void>> attempt_;  // guarded by mutex_: the attempt under way
  int32_t quickEnds_ = 0;                                        // guarded by mutex_: quick ends in a row
  std::optional<std::chrono::steady_clock::time_point> startedAt_;  // guarded by mutex_: the running session's start
  std::shared_ptr<SessionConfig> config_;   // guarded by mutex_ (the pointer and its run-time fields)
  ConnectFunction connect_;                 // guarded by mutex_
  std::any environmentContext_;             // guarded by mutex_
  CloseFunction close_;                     // guarded by mutex_
};

}  // namespace tarvex::server
