#include "server/session_server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "foundation/common/completion_source.h"
#include "foundation/common/operation_canceled_exception.h"
#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_limits.h"
#include "foundation/common/task_pool.h"
#include "foundation/common/time_value.h"
#include "netclient/connection/connection_service.h"
#include "server/peer_calls.h"
#include "server/remote_session.h"
#include "server/server_log.h"
#include "server/session_server_exception.h"
#include "server/session_status.h"
#include "settings/settings_controller.h"

namespace tarvex::server {

namespace {

constexpr auto kCategory = ServerLog::kServer;
constexpr int32_t kStopped = static_cast<int32_t>(ServerState::kStopped);
constexpr int32_t kStarting = static_cast<int32_t>(ServerState::kStarting);
constexpr int32_t kRunning = static_cast<int32_t>(ServerState::kRunning);
constexpr int32_t kStopping = static_cast<int32_t>(ServerState::kStopping);
constexpr int32_t kFailed = static_cast<int32_t>(ServerState::kFailed);

std::atomic<std::shared_ptr<SessionServer>>& InstanceSlot() {
  static std::atomic<std::shared_ptr<SessionServer>> slot;
  return slot;
}

foundation::TimeValue Now() {
  return foundation::TimeValue::FromSystemTime(
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

int32_t TickCount() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<int32_t>(static_cast<uint32_t>(ms.count()));
}

std::string MessageOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return {};
}

}  // namespace

void SessionServer::ConnectThroughService(const SessionConnectValues& v) {
  // The wire carries the identity in the record protocol's layout.
  std::optional<netclient::Guid> identity;
  if (v.OptionsFlag) identity = v.OptionsIdentity.ToMemoryLayout();
  netclient::ConnectionService::Instance().Connect(v.Host, v.Port, v.Profile, v.DisplayText, v.Name,
                                                   v.PostConnectText, v.Channel1, v.Channel2, v.ChannelParameter,
                                                   v.Facade, v.Tables, v.Flag1, v.Flag2, identity, v.IdentityNumber);
}

int32_t SessionServerException::CodeOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const foundation::ExceptionBase& e) {
    return e.HResult();
  } catch (...) {
  }
  return foundation::ResultCode::kFailure;
}

SessionServer::SessionServer(std::chrono::milliseconds interval, std::chrono::milliseconds attemptLimit,
                             RetryDelayTable retry)
    : interval_(interval),
      attemptLimit_(attemptLimit),
      retry_(retry),
      controller_(settings::SettingsController::Instance()),
      log_(ServerLog::Component(), std::string("SessionServer")) {}

SessionServer::~SessionServer() { EndWorker(); }

void SessionServer::EndWorker() {
  std::optional<foundation::SharedTask<void>> worker;
  std::optional<foundation::SharedTask<void>> ending;
  {
    std::lock_guard lock(mutex_);
    worker = worker_;
    ending = ending_;
  }
  // The worker holds no reference to this object beyond its run: let it finish before the object goes,
  // also one that has ended on its own and is still raising its last events.
  stop_.Set();
  for (const auto& task : {worker, ending}) {
    if (task) task->Wait(kStopWait);
  }
}

std::shared_ptr<SessionServer> SessionServer::Instance() {
  auto current = InstanceSlot().load(std::memory_order_acquire);
  if (current) return current;
  auto made = std::make_shared<SessionServer>();
  std::shared_ptr<SessionServer> expected;
  if (InstanceSlot().compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
  return expected;
}

bool SessionServer::HasInstance() { return InstanceSlot().load() != nullptr; }

void SessionServer::EndWorkerAtExit() {
  if (auto server = InstanceSlot().load()) server->EndWorker();
}

void SessionServer::ResetInstance() { InstanceSlot().store(nullptr); }

void SessionServer::SetConnector(ConnectFunction connect) {
  std::lock_guard lock(mutex_);
  connect_ = std::move(connect);
}

void SessionServer::SetCloser(CloseFunction close) {
  std::lock_guard lock(mutex_);
  close_ = std::move(close);
}

bool SessionServer::IsActive() const {
  std::lock_guard lock(mutex_);
  return (state_ & ~4) != 0;
}

int32_t SessionServer::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void SessionServer::SetState(int32_t state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

std::exception_ptr SessionServer::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void SessionServer::SetError(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

std::optional<SessionConfig> SessionServer::ConfigSnapshot() const {
  std::lock_guard lock(mutex_);
  if (!config_) return std::nullopt;
  return *config_;
}

void SessionServer::Raise(const ServerStateEventArgs& args) { StateChanged.Raise(args); }

void SessionServer::AttachEnvironment(std::any context, bool attached) {
  log_.Trace(kCategory, "environment attached: {0}", attached);
  std::lock_guard lock(mutex_);
  environmentContext_ = attached ? std::move(context) : std::any();
}

std::any SessionServer::EnvironmentContext() const {
  std::lock_guard lock(mutex_);
  return environmentContext_;
}

void SessionServer::RefreshOptions() { SessionStatus::Instance().Initialize(); }

void SessionServer::Start() {
  log_.Trace(kCategory, "start");
  foundation::CompletionSource<void> gate;
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    log_.Trace(kCategory, "start in state {0}", state_);
    if (state_ == kStopped || state_ == kFailed) {
      state_ = kStarting;
      error_ = nullptr;
      quickEnds_ = 0;
      startedAt_.reset();
      stop_.Reset();
      // The worker waits for the gate, so its events follow the state-1 event raised below.
      worker_ = foundation::SpawnShared(foundation::TaskPool::Executor(), RunWorkerAsync(gate.Task()));
      started = true;
      // The process-wide server's slot goes late in the process's exit, after the task pool its worker runs
      // on (and the pool's timers) is gone; an exit step added now, after the pool exists, ends the worker
      // first.
      static std::atomic<bool> exitStepAdded{false};
      if (InstanceSlot().load().get() == this && !exitStepAdded.exchange(true)) {
        std::atexit(&SessionServer::EndWorkerAtExit);
      }
    } else {
      log_.InfoCategory(kCategory, "start ignored in state {0}", state_);
    }
  }
  if (!started) return;
  Raise(ServerStateEventArgs(kStarting));
  gate.TrySetResult();
  log_.Trace(kCategory, "started");
}

void SessionServer::Stop() {
  log_.Trace(kCategory, "stop");
  std::optional<foundation::SharedTask<void>> worker;
  bool stopping = false;
  // Held until the stopping event is out: the worker's end, which may come at once, raises after it.
  std::unique_lock order(raiseOrder_);
  {
    std::lock_guard lock(mutex_);
    log_.Trace(kCategory, "stop in state {0}", state_);
    if (state_ == kStarting || state_ == kRunning) {
      state_ = kStopping;
      stop_.Set();
      worker = std::move(worker_);
      worker_.reset();
      stopping = true;
    } else {
      log_.InfoCategory(kCategory, "stop ignored in state {0}", state_);
    }
  }
  if (!stopping) return;
  Raise(ServerStateEventArgs(kStopping));
  order.unlock();
  EndAttempt();
  if (worker) {
    log_.Trace(kCategory, "waiting for the worker");
    worker->Wait(kStopWait);
  }
  log_.Trace(kCategory, "stopped");
}

asio::awaitable<void> SessionServer::RunWorkerAsync(foundation::SharedTask<void> gate) {
  co_await gate.WaitAsync();
  log_.Trace(kCategory, "worker running");
  std::exception_ptr ended;
  try {
    co_await RunLoopAsync();
  } catch (...) {
    ended = std::current_exception();
  }
  std::exception_ptr error;
  {
    std::lock_guard lock(mutex_);
    state_ = kStopped;
    // A new Start may make a new worker now; this one still raises below, so the object's end waits for it.
    if (worker_) ending_ = std::move(worker_);
    worker_.reset();
    error = error_;
  }
  {
    std::lock_guard order(raiseOrder_);
    if (error) Raise(ServerStateEventArgs(error));
    Raise(ServerStateEventArgs(kStopped));
  }
  Closing.Raise();
  log_.Trace(kCategory, "worker ended");
  if (ended) std::rethrow_exception(ended);
}

asio::awaitable<void> SessionServer::RunLoopAsync() {
  auto config = CreateSession(controller_->HostEntries()->Snapshot());
  {
    std::lock_guard lock(mutex_);
    config_ = config;
  }
  if (!config) {
    log_.InfoCategory(kCategory, "no host entry to serve");
    throw SessionServerException("No host entry with order 0 names a host and an address.");
  }
  std::exception_ptr ended;
  try {
    log_.Trace(kCategory, "serving {0} ({1}, port {2})", config->DisplayText, config->Host, config->Port);
    for (;;) {
      int32_t state;
      {
        std::lock_guard lock(mutex_);
        state = state_;
      }
      if (state == kStopping || state == kFailed) break;
      if (state == kStarting) {
        // A peer that keeps ending its sessions at once is not asked again every interval for ever.
        const auto pause = ReconnectPause();
        if (pause.count() > 0) {
          log_.InfoCategory(kCategory, "sessions ended quickly {0} times in a row; next attempt in {1} ms",
                            QuickEnds(), static_cast<int64_t>(pause.count()));
          if (co_await stop_.WaitAsync(pause)) break;
        }
        log_.Trace(kCategory, "connecting {0} {1} ({2}, port {3})", config->Name, config->DisplayText, config->Host,
                   config->Port);
        uint64_t startedBefore;
        {
          std::lock_guard lock(mutex_);
          startedBefore = sessionsStarted_;
        }
        co_await RunSessionAsync(config);
        std::exception_ptr error;
        bool started;
        {
          std::lock_guard lock(mutex_);
          state = state_;
          error = error_;
          started = sessionsStarted_ != startedBefore;
        }
        if (state == kFailed) {
          log_.InfoCategory(kCategory, "attempt failed: {0}", MessageOf(error));
        } else {
          log_.Trace(kCategory, "attempt ended in state {0}", state);
        }
        auto& entry = *config->Settings;
        if (state == kRunning) {
          // SessionStarted has written the attempt's times and raised the running state.
        } else if (started) {
          // The session ran and ended before this worker woke. Asking for a reconnect, it is connected again;
          // failed or being stopped, the worker's end reports it.
          if (state != kStarting) break;
          log_.Trace(kCategory, "the session ended before the worker saw it start; reconnecting");
        } else if (state == kFailed) {
          entry.SetTime204(Now());
          entry.SetValue206(SessionServerException::CodeOf(error));
          Raise(ServerStateEventArgs(error));
          break;
        } else if (state == kStarting) {
          // The connection ended before its session started and asked for a reconnect.
          entry.SetTime204(Now());
          log_.Trace(kCategory, "the attempt ended before its session started; reconnecting");
        } else {
          entry.SetTime204(Now());
          break;
        }
      }
      if (co_await stop_.WaitAsync(interval_)) break;
    }
  } catch (...) {
    ended = std::current_exception();
  }
  log_.Trace(kCategory, "loop ended");
  bool seen;
  foundation::Guid sessionId;
  CloseFunction close;
  {
    std::lock_guard lock(mutex_);
    seen = config->SessionSeen;
    sessionId = config->SessionId;
    close = close_;
  }
  if (seen) {
    log_.Trace(kCategory, "ending the served session");
    config->Settings->SetValue206(1);
    if (close) {
      close(sessionId, kEndCause);
    } else {
      PeerCalls::Instance().CloseSession(sessionId, kEndCause);
    }
  }
  if (ended) std::rethrow_exception(ended);
}

asio::awaitable<void> SessionServer::RunSessionAsync(std::shared_ptr<SessionConfig> config) {
  log_.Trace(kCategory, "attempt to {0} port {1} ({2})", config->Host, config->Port, config->DisplayText);
  SessionConnectValues values;
  values.Host = config->Host;
  values.Port = config->Port;
  values.Profile = std::string(kProfileText);
  values.DisplayText = config->DisplayText;
  values.Name = config->Name;
  values.Channel1 = kChannel1;
  values.Channel2 = kChannel2;
  values.ChannelParameter = kChannelParameter;
  values.Facade = std::make_shared<settings::HostSettingsFacade>();
  values.Facade->Settings = config->Settings;
  values.Tables = config->Settings->TablesRecord();
  values.Flag1 = true;
  values.Flag2 = true;
  // Every end of this attempt (started, failed, ended, stopped) completes this one source; it is in place
  // before the connect, whose failure may be reported on this thread.
  foundation::CompletionSource<void> attempt;
  ConnectFunction connect;
  {
    std::lock_guard lock(mutex_);
    connect = connect_;
    attempt_ = attempt;
  }
  // A stop that came before the attempt was in place found nothing to complete.
  if (stop_.IsSet()) attempt.TrySetResult();
  try {
    if (connect) {
      connect(values);
    } else {
      ConnectThroughService(values);
    }
  } catch (const std::exception&) {
    ConnectionFailed({}, std::current_exception());
  }

  co_await foundation::WithTimeout(attempt.Task(), attemptLimit_).WaitAsync();
  const bool ended = attempt.Task().IsCompleted();
  {
    std::lock_guard lock(mutex_);
    if (attempt_ && attempt_->Task() == attempt.Task()) attempt_.reset();
    if (!ended && state_ == kStarting) {
      state_ = kFailed;
      error_ = std::make_exception_ptr(SessionServerException("The session did not start in time."));
    }
  }
  if (stop_.IsSet()) {
    log_.Trace(kCategory, "attempt stopped");
    throw foundation::OperationCanceledException("The session server was stopped during an attempt.");
  }
  log_.Trace(kCategory, ended ? "attempt ready" : "attempt timed out");
}

std::chrono::milliseconds SessionServer::ReconnectPause() const {
  std::lock_guard lock(mutex_);
  if (quickEnds_ < kQuickEndsBeforePause) return std::chrono::milliseconds::zero();
  return std::chrono::milliseconds(retry_.Delay(0, static_cast<int32_t>(quickEnds_ - kQuickEndsBeforePause + 1)));
}

int32_t SessionServer::QuickEnds() const {
  std::lock_guard lock(mutex_);
  return quickEnds_;
}

void SessionServer::EndAttempt() {
  std::optional<foundation::CompletionSource<void>> attempt;
  {
    std::lock_guard lock(mutex_);
    attempt = std::move(attempt_);
    attempt_.reset();
  }
  // Outside the lock: the worker may resume on this thread and take it.
  if (attempt) attempt->TrySetResult();
}

std::shared_ptr<SessionConfig> SessionServer::CreateSession(
    const std::vector<std::shared_ptr<settings::HostSettings>>& entries) {
  auto it = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e && e->Order() == 0; });
  if (it == entries.end()) {
    log_.InfoCategory(kCategory, "no host entry with order 0");
    return nullptr;
  }
  const auto& entry = *it;
  const std::string host = entry->Host();
  const std::string text = entry->Text1();
  if (host.empty() || text.empty()) {
    log_.InfoCategory(kCategory, "the host entry lacks a host or an address: '{0}' '{1}'", host, text);
    return nullptr;
  }
  auto config = std::make_shared<SessionConfig>();
  config->State = 1;
  config->NextAttempt = TickCount();
  config->Load(entry);
  config->Value207 = 0;
  entry->SetFlag209(false);
  entry->SetFlag211(false);
  entry->SetFlag208(false);
  entry->SetValue6(1);
  entry->SetValue207(0);
  entry->SetValue206(1);
  return config;
}

void SessionServer::ConnectionFailed(const std::any&, std::exception_ptr error) {
  log_.InfoCategory(kCategory, "connection failed: {0} (code {1})", MessageOf(error),
                    SessionServerException::CodeOf(error));
  {
    std::lock_guard lock(mutex_);
    state_ = kFailed;
    error_ = error;
  }
  EndAttempt();
}

int32_t SessionServer::SessionStarted(RemoteSession*) {
  log_.Trace(kCategory, "session started");
  // The running state is raised here, not when the worker wakes: the session may end and ask for a
  // reconnect (raising state 1) before the worker has looked, and its state 2 must come first.
  std::lock_guard order(raiseOrder_);
  bool raise = false;
  std::shared_ptr<settings::HostSettings> entry;
  {
    std::lock_guard lock(mutex_);
    raise = state_ == kStarting;
    state_ = kRunning;
    error_ = nullptr;
    ++sessionsStarted_;
    startedAt_ = std::chrono::steady_clock::now();
    if (config_) entry = config_->Settings;
  }
  if (raise) {
    // The entry's setters raise its change events: never under this server's lock.
    if (entry) {
      entry->SetTime204(Now());
      entry->SetTime205(entry->Time204());
      entry->SetValue206(0);
    }
    Raise(ServerStateEventArgs(kRunning));
  }
  EndAttempt();
  return 0;
}

void SessionServer::SessionResult(RemoteSession* session, bool connected, int32_t result, bool takeSessionId,
                                  int32_t reason) {
  const std::string peer = session ? session->PeerName() : std::string("(no peer)");
  log_.Trace(kCategory, "session result of {0}: connected {1}, result {2}, reason {3}", peer, connected, result,
             reason);
  std::shared_ptr<settings::HostSettings> entry;
  {
    std::lock_guard lock(mutex_);
    if (!config_) return;
    if (takeSessionId && session) config_->SessionId = session->SessionId();
    config_->SessionSeen = true;
    config_->Connected = connected;
    entry = config_->Settings;
  }
  // The entry's setters raise its change events: never under this server's lock. Flag209 is the seen flag,
  // Flag208 the connected flag (the connection manager keeps the same). The failure's code is written before
  // the failed state is published: the worker's end, which may follow at once, marks the entry after it.
  entry->SetFlag209(true);
  entry->SetFlag208(connected);
  if (result >= 0) return;
  entry->SetValue206(result);
  {
    std::lock_guard lock(mutex_);
    state_ = kFailed;
    error_ = std::make_exception_ptr(SessionServerException("The session reported a failure.", result));
  }
  // A failure reported before the session started ends the attempt.
  EndAttempt();
}

bool SessionServer::SessionEnded(RemoteSession*, bool reconnect, int32_t) {
  log_.Trace(kCategory, "session ended, reconnect {0}", reconnect);
  std::shared_ptr<settings::HostSettings> entry;
  {
    std::lock_guard lock(mutex_);
    // Ended before it started, or soon after: one more quick end in a row.
    const bool quick = !startedAt_ || std::chrono::steady_clock::now() - *startedAt_ < kQuickEnd;
    quickEnds_ = quick ? quickEnds_ + 1 : 0;
    startedAt_.reset();
    if (config_) {
      config_->SessionSeen = false;
      config_->Connected = false;
      entry = config_->Settings;
    }
  }
  if (entry) {
    entry->SetFlag209(false);
    entry->SetFlag208(false);
  }
  if (reconnect) {
    // After the running state that SessionStarted raises, never between its change and its event.
    std::lock_guard order(raiseOrder_);
    // Only a working server starts again: the close of the served session that a stopping worker ends
    // itself must not revive it.
    {
      std::lock_guard lock(mutex_);
      if (state_ != kStarting && state_ != kRunning) {
        log_.Trace(kCategory, "no reconnect in state {0}", state_);
        return true;
      }
    }
    bool wasStarting;
    {
      std::lock_guard lock(mutex_);
      wasStarting = state_ == kStarting;
    }
    // A session that ended before it started leaves the state at 1: no second state-1 event.
    if (!wasStarting) Raise(ServerStateEventArgs(kStarting));
    {
      std::lock_guard lock(mutex_);
      log_.Trace(kCategory, "reconnect from state {0}", state_);
      state_ = kStarting;
      error_ = nullptr;
    }
    // The attempt under way, if any, has ended: the worker connects again after its interval.
    EndAttempt();
    return true;
  }
  // The worker ends as on Stop, so the state-0 event comes from its end and a later Start works.
  bool stopping = false;
  std::lock_guard order(raiseOrder_);
  {
    std::lock_guard lock(mutex_);
    if (state_ == kStarting || state_ == kRunning) {
      state_ = kStopping;
      stop_.Set();
      stopping = true;
    }
  }
  if (stopping) Raise(ServerStateEventArgs(kStopping));
  EndAttempt();
  return true;
}

}  // namespace tarvex::server
