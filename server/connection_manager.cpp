/*
 * Keeps a worker thread running over a list of connection entries and lets the rest of the server
 * start, stop, restart and query it. Requests become restart flags and signals, which are applied
 * at once or wake whoever waits on them. Each worker has its own stop token beside the shared stop
 * signal; one that outlasts its stop limit, or that the watchdog replaces, moves to abandoned_
 * until it can be joined. lock_ guards the entries, the worker pointers and the status text, while
 * counters and flags are atomics. After StopWorker, a new worker needs a call to Start.
 */
#include "server/connection_manager.h"

#include <asio/post.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "foundation/common/ascii_case.h"
#include "foundation/common/task_pool.h"
#include "foundation/shared/reentrant_lock_guard.h"
#include "netclient/common/host_port_text.h"
#include "server/check_interval.h"
#include "server/server_log.h"
#include "server/session_status.h"

namespace tarvex::server {

using foundation::ReentrantLockGuard;

namespace {

constexpr auto kCategory = ServerLog::kServer;
constexpr const char* kStateNames[] = {"idle", "due again", "reported", "connecting", "result", "via peer"};

// A function-local static exists from its first use, whatever order other statics are built in.
std::shared_ptr<ConnectionManager>& InstanceSlot() {
  static std::shared_ptr<ConnectionManager> instance;
  return instance;
}

}  // namespace

namespace {
// The stop token of the worker running on this thread, watched by the waits of the attempts it starts.
thread_local const std::atomic<bool>* currentStopToken = nullptr;
}  // namespace

// Null on a thread that runs no worker. The flag it points to lives in the Worker, which the
// thread's closure keeps alive.
const std::atomic<bool>* ConnectionManager::CurrentStopToken() { return currentStopToken; }

namespace {
// Set while this thread writes the manager's own state where the hub hears of it.
thread_local bool ownWrite = false;
}  // namespace

// Keeping the earlier value lets scopes nest: when an inner one ends, the flag stays set until the
// outermost ends.
ConnectionManager::OwnWrite::OwnWrite() : previous_(ownWrite) { ownWrite = true; }
ConnectionManager::OwnWrite::~OwnWrite() { ownWrite = previous_; }

// signals_ takes its timers from the member environment_, as the parameter has been moved from by
// then; environment_ must therefore stay declared before signals_.
ConnectionManager::ConnectionManager(std::shared_ptr<ConnectionManagerEnvironment> environment,
                                     ConnectionManagerTimes times)
    : environment_(std::move(environment)),
      times_(times),
      log_(ServerLog::Component(), std::string("ConnectionManager")),
      signals_(environment_->Timers()) {}

// The manager has to be owned by a shared_ptr, because StartWorkerLocked and SetStatus call
// shared_from_this.
std::shared_ptr<ConnectionManager> ConnectionManager::Create(std::shared_ptr<ConnectionManagerEnvironment> environment,
                                                             ConnectionManagerTimes times) {
  return std::shared_ptr<ConnectionManager>(new ConnectionManager(std::move(environment), times));
}

ConnectionManager& ConnectionManager::Instance() {
  static std::once_flag once;
  std::call_once(once, [] { InstanceSlot() = Create(ConnectionManagerEnvironment::System()); });
  return *InstanceSlot();
}

ConnectionManager::~ConnectionManager() {
  std::vector<std::shared_ptr<Worker>> workers;
  {
    // The workers are collected under the lock but joined outside it: a worker that still needs
    // lock_ to finish its pass could otherwise never end.
    ReentrantLockGuard guard(lock_, true);
    workers = abandoned_;
    if (worker_) workers.push_back(worker_);
  }
  for (auto& worker : workers) {
    worker->stop.store(true);
    if (!worker->thread.joinable()) continue;
    // The last owner may be a worker thread itself, which cannot join itself.
    if (worker->thread.get_id() == std::this_thread::get_id()) {
      worker->thread.detach();
    } else {
      signals_.WakeAll();
      worker->thread.join();
    }
  }
}

// Subtracts as unsigned, so the distance stays right when the tick counter wraps: from 2147483647
// to -2147483646 is 3, where a signed subtraction would overflow.
int32_t ConnectionManager::Elapsed(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t ConnectionManager::ComputeRetryDelay(int32_t code, int32_t attempts, const RetryDelayTable& table) {
  const int32_t delay = table.Delay(code, attempts);
  ServerLog::Source().Trace(kCategory, "retry delay for {0:X8} after {1} failures: {2} ms", code, attempts, delay);
  return delay;
}

std::string ConnectionManager::NormalizeText(const std::string& text) {
  // Both sides already form their endpoints with HostPortText, so the frame around a text is empty and an
  // empty text stays empty.
  return text;
}

// The counterpart of Elapsed, wrapping the same way: Later(2147483647, 3) is -2147483646. Ticks
// made here must be compared through Elapsed, as a plain '<' fails across the wrap.
int32_t ConnectionManager::Later(int32_t tick, int32_t milliseconds) {
  return static_cast<int32_t>(static_cast<uint32_t>(tick) + static_cast<uint32_t>(milliseconds));
}

const char* ConnectionManager::StateName(int32_t state) {
  return state >= 0 && state < 6 ? kStateNames[state] : "unknown";
}

void ConnectionManager::Start() {
  log_.Trace(kCategory, "start");
  {
    ReentrantLockGuard guard(lock_, true);
    // Must be cleared before StartWorker, which starts nothing while it is set.
    workerStopped_ = false;
    // A restart that a stop began ended with the stop: a held entry would otherwise never be tried again.
    restartInProgress_.store(false);
    // Reason 2 lacks bit 0x10, so Restart applies the flags and returns without its settling wait,
    // unless a flag queued earlier brings that bit in.
    Restart(2);
    StartWorker();
  }
  log_.Trace(kCategory, "started");
}

void ConnectionManager::Stop() {
  log_.Trace(kCategory, "stop");
  environment_->RaiseExtendedChanged();
  // Reason 16 is bit 0x10, the path that waits for the entries to settle. It comes before
  // StopWorker so that the worker is still there during that wait.
  Restart(16);
  StopWorker();
  ReentrantLockGuard guard(lock_, true);
  log_.Trace(kCategory, "stopped with {0} entries", entries_.size());
}

void ConnectionManager::Dispose() {
  // The exchange makes a second call return at once. The flag is set ahead of StopWorker and
  // StartWorkerLocked tests it first, so a later Start brings no worker back.
  if (disposed_.exchange(true)) return;
  StopWorker();
}

void ConnectionManager::Restart(int32_t reason) {
  // Takes all queued flags and leaves zero in one step, so a flag queued from here on counts for
  // the next restart. A queued 8 with reason 16 gives 0x18, which has bit 0x10 and takes the
  // waiting path.
  const int32_t pending = pendingRestartFlags_.exchange(0) | reason;
  log_.Trace(kCategory, "restart for {0:X} (pending {1:X})", reason, pending);
  if ((pending & 0x10) == 0) {
    ApplyRestartFlags(pending);
    return;
  }
  if (environment_->HubState() == 1) {
    log_.Trace(kCategory, "restart skipped: the hub is connecting");
    return;
  }
  // Clears the attempt count and kProgress before the flags and signals go out. In the other
  // order, progress made right away would be erased and the wait below could run to its full
  // length.
  BeginRestart();
  ApplyRestartFlags(pending);
  signals_.Set(ManagerSignals::kRestart);
  signals_.Set(ManagerSignals::kChange);
  const int32_t start = Now();
  if (!AllAttemptsDone()) {
    // Ends on the first progress or when the restart wait has passed on the timer service.
    signals_.WaitAny({ManagerSignals::kProgress}, std::chrono::milliseconds(times_.RestartWait), currentStopToken);
  }
  log_.Trace(kCategory, "restart {0:X} settled after {1} ms", pending, Elapsed(Now(), start));
  // The hold lasts for the restart's window only: the entries it held are weighed again at the next pass,
  // as a watchdog does after a profile change.
  restartInProgress_.store(false);
  signals_.Set(ManagerSignals::kReload);
  environment_->NotifySettingsChanged(92);
}

void ConnectionManager::QueueFlags(int32_t flags) {
  // The mark is per thread, so a notice is recognized only when it arrives on the thread that is
  // doing the write.
  if (ownWrite) {
    // The hub's notice (8 or 40) of this manager's own write: not a change that should make every entry
    // due at once, which would undo every back-off and retry a refused entry in a loop.
    log_.Trace(kCategory, "flags {0:X} of the manager's own write ignored", flags);
    return;
  }
  log_.Trace(kCategory, "queue flags {0:X}", flags);
  // One atomic OR: a read, OR and store could lose a reason queued at the same time on another thread.
  pendingRestartFlags_.fetch_or(flags);
  if (flags != 0) {
    // The flags take effect now and also stay pending, so the next Restart applies them once more.
    ApplyRestartFlags(flags);
    signals_.Set(ManagerSignals::kChange);
  }
}

void ConnectionManager::BeginRestart() {
  ReentrantLockGuard guard(lock_, true);
  log_.Trace(kCategory, "begin restart");
  // Only this count starts over. The started and finished counts are compared with each other, so
  // their running totals can go on.
  attemptedCount_.store(0);
  restartInProgress_.store(true);
  signals_.Reset(ManagerSignals::kProgress);
}

// Settled means that as many attempts were counted since BeginRestart as there are entries, and
// that no started one is still open. With 3 entries, attempted 3, started 3 and finished 2 is not
// settled; an empty list is settled at once.
bool ConnectionManager::AllAttemptsDone() {
  ReentrantLockGuard guard(lock_, true);
  const int32_t attempted = attemptedCount_.load();
  const int32_t started = startedCount_.load();
  const int32_t finished = finishedCount_.load();
  log_.Trace(kCategory, "attempted {0}, started {1}, finished {2}", attempted, started, finished);
  if (entries_.empty()) return true;
  if (attempted < static_cast<int32_t>(entries_.size())) return false;
  if (finished < started) return false;
  return true;
}

void ConnectionManager::StartWorker() {
  ReentrantLockGuard guard(lock_, true);
  StartWorkerLocked();
}

void ConnectionManager::StartWorkerLocked() {
  if (disposed_.load()) return;
  // The worker itself calls this in every pass, also in a pass that a stop overtook: after StopWorker only
  // Start brings a worker back, or a successor would run that nobody stops.
  if (workerStopped_) {
    log_.Trace(kCategory, "no worker started: the workers are stopped");
    return;
  }
  if (worker_) {
    std::unique_lock workerLock(worker_->mutex);
    // A worker that is still running keeps its place, so calling this in every pass adds no second
    // thread.
    if (!worker_->done) return;
    log_.InfoCategory(kCategory, "worker ended{0}{1}", worker_->fault.empty() ? "" : " with a fault: ",
                      worker_->fault);
    // The mutex lives in the Worker, so it is released before worker_ lets go of it. The join is
    // short even under lock_, since done is set after WorkerLoop has returned.
    workerLock.unlock();
    if (worker_->thread.joinable()) worker_->thread.join();
    worker_.reset();
  }
  // A new worker after a stop: the old one keeps its own stop token, the shared signal is cleared.
  signals_.Reset(ManagerSignals::kStop);
  auto worker = std::make_shared<Worker>();
  worker_ = worker;
  // Counted before the thread exists; a worker that ended at once could otherwise take the count
  // below zero.
  runningWorkers_.fetch_add(1);
  // The closure owns both the manager and the Worker, so neither goes away under the running
  // thread. Its release can also be the last one, which is how the destructor comes to run on a
  // worker thread.
  worker->thread = std::thread([self = shared_from_this(), worker] {
    currentStopToken = &worker->stop;
    std::string fault;
    // An exception that left the thread function would terminate the process; it is kept as text
    // instead, which StartWorkerLocked logs when it finds the worker ended.
    try {
      self->WorkerLoop(worker);
    } catch (const std::exception& error) {
      fault = error.what();
    } catch (...) {
      fault = "unknown error";
    }
    currentStopToken = nullptr;
    self->runningWorkers_.fetch_sub(1);
    {
      // done changes under the mutex that StopWorker waits with, or the notification could fall
      // between its check and its sleep and be lost.
      std::lock_guard lock(worker->mutex);
      worker->done = true;
      worker->fault = std::move(fault);
    }
    worker->ended.notify_all();
  });
}

// Returns false when a worker outlasted StopWorkerLimit. That worker goes back to abandoned_,
// where the next call tries it again and the destructor finally joins it.
bool ConnectionManager::StopWorker() {
  std::shared_ptr<Worker> worker;
  std::vector<std::shared_ptr<Worker>> abandoned;
  {
    // Takes the workers out under the lock and waits for them without it, since a worker may need
    // lock_ to reach its end. Setting workerStopped_ in the same block leaves no gap in which a
    // pass could start a successor.
    ReentrantLockGuard guard(lock_, true);
    worker = std::move(worker_);
    worker_.reset();
    abandoned.swap(abandoned_);
    workerStopped_ = true;
  }
  bool ended = true;
  auto finish = [&](const std::shared_ptr<Worker>& w) {
    w->stop.store(true);
    signals_.Set(ManagerSignals::kStop);
    signals_.WakeAll();
    auto expired = std::make_shared<std::atomic<bool>>(false);
    // The limit runs on the environment's timer service. Passing through the mutex between setting
    // expired and notifying means the waiter has either seen the flag or is already asleep and
    // gets the notice. The callback holds shared copies, so a late firing still finds both objects
    // alive.
    auto timer = environment_->Timers().Start(std::chrono::milliseconds(times_.StopWorkerLimit), [w, expired] {
      expired->store(true);
      { std::lock_guard lock(w->mutex); }
      w->ended.notify_all();
    });
    std::unique_lock lock(w->mutex);
    w->ended.wait(lock, [&] { return w->done || expired->load(); });
    const bool done = w->done;
    lock.unlock();
    timer.reset();
    if (done) {
      if (w->thread.joinable() && w->thread.get_id() != std::this_thread::get_id()) w->thread.join();
    } else {
      log_.InfoCategory(kCategory, "worker did not end within {0} ms", times_.StopWorkerLimit);
      ended = false;
      ReentrantLockGuard guard(lock_, true);
      abandoned_.push_back(w);
    }
  };
  if (worker) finish(worker);
  for (auto& w : abandoned) finish(w);
  return ended;
}

// The shared signal alone is not enough: StartWorkerLocked clears it for a successor, and a
// replaced worker must still learn from its own token that it has to end.
bool ConnectionManager::IsStopRequested() const {
  if (signals_.IsSet(ManagerSignals::kStop)) return true;
  return currentStopToken && currentStopToken->load();
}

bool ConnectionManager::StopRequested(const Worker& worker) const {
  return worker.stop.load() || disposed_.load();
}

// Abandoned workers do not count, and neither does one that has ended but has not been joined yet.
bool ConnectionManager::HasWorker() const {
  ReentrantLockGuard guard(lock_, true);
  return worker_ && !worker_->IsDone();
}

// Replaces a worker that has ended or whose heartbeat is older than WatchdogLimit. With no worker
// at all, as after StopWorker, it starts none. Either way it then asks for a reload and queues
// flags 8 and 4.
void ConnectionManager::Watchdog() {
  log_.Trace(kCategory, "watchdog");
  restartInProgress_.store(false);
  {
    ReentrantLockGuard guard(lock_, true);
    if (worker_) {
      if (worker_->IsDone()) {
        log_.InfoCategory(kCategory, "watchdog: the worker has ended; starting another");
        StartWorkerLocked();
      } else {
        const int64_t heartbeat = heartbeat_.load();
        // The unsigned difference survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is
        // 32 ms. A heartbeat of 0 is exempt from the limit below.
        const uint32_t age = static_cast<uint32_t>(Now()) - static_cast<uint32_t>(heartbeat);
        if (heartbeat != 0 && age > static_cast<uint32_t>(times_.WatchdogLimit)) {
          log_.InfoCategory(kCategory, "watchdog: no pass for {0} ms (limit {1}); replacing the worker", age,
                            times_.WatchdogLimit);
          // Counting from now gives the successor a full WatchdogLimit; with the stale value the
          // next watchdog call could replace it before its first pass.
          heartbeat_.exchange(static_cast<int64_t>(static_cast<uint32_t>(Now())));
          // Told to stop before its successor starts, so the two never drive the entries together; it is
          // joined once it has ended.
          worker_->replaced.store(true);
          worker_->stop.store(true);
          abandoned_.push_back(std::move(worker_));
          // worker_ has to be empty here, because StartWorkerLocked returns early while it holds a
          // worker that is still running.
          worker_.reset();
          signals_.WakeAll();
          StartWorkerLocked();
        }
      }
    }
  }
  signals_.Set(ManagerSignals::kReload);
  QueueFlags(12);
}

void ConnectionManager::SetStatus(int32_t state, const std::string& text) {
  {
    ReentrantLockGuard guard(lock_, true);
    // Repeating state 0 is dropped even when the text differs; any other state is announced again
    // each time.
    if (state == 0 && statusState_.load() == 0) return;
    status_ = ConnectionStatus{text, state};
    statusState_.store(state);
  }
  log_.Trace(kCategory, "status {0} ({1}): {2}", state, StateName(state), text);
  if (StatusChanged.HasSubscribers()) {
    // Subscribers run on the task pool, not inside the caller, so a slow one does not hold up the
    // thread that reports the status. The closure keeps the manager alive until they have run.
    asio::post(foundation::TaskPool::Executor(), [self = shared_from_this(), state, text] {
      self->StatusChanged.Raise(state, text);
    });
  }
  environment_->BroadcastStatus(state, text);
}

ConnectionStatus ConnectionManager::Status() const {
  ReentrantLockGuard guard(lock_, true);
  return status_;
}

int32_t ConnectionManager::GetCheckInterval() {
  const auto text = environment_->CheckIntervalText();
  const auto interval = CheckInterval::Parse(text, times_.DefaultCheckInterval);
  // The cached value decides what gets logged, so repeated calls with an unchanged interval stay
  // silent. 43200000 is traced as 43200 s and 720 min.
  if (interval.Milliseconds != cachedCheckInterval_.load() || !interval.Valid) {
    if (!interval.Valid && cachedCheckInterval_.load() != interval.Milliseconds) {
      log_.Warning("the check interval text is not a number of milliseconds; using {0} ms", interval.Milliseconds);
    }
    if (interval.Milliseconds != cachedCheckInterval_.exchange(interval.Milliseconds)) {
      const auto ms = static_cast<uint32_t>(interval.Milliseconds);
      log_.Trace(kCategory, "check interval {0} ms ({1} s, {2} min)", interval.Milliseconds, ms / 1000, ms / 60000);
    }
  }
  return interval.Milliseconds;
}

void ConnectionManager::StoreOverallState(int32_t value) {
  overallState_.store(value);
  // The scope has to span the environment call: a notice that comes back into QueueFlags on this
  // thread is ignored only while it lives.
  OwnWrite own;
  environment_->StoreOverallState(value);
}

// Reduces the entries' codes to 0 (something pending), -1 (something failed) or 1. Pending
// outranks failed: codes 1, -5 and 0 give 0, while -5 and 0 on different endpoints give -1.
// Entries without settings are logged and left out.
void ConnectionManager::ComputeOverallState() {
  int32_t state = 0;
  {
    ReentrantLockGuard guard(lock_, true);
    log_.Trace(kCategory, "overall state was {0}", overallState_.load());
    if (!entries_.empty()) {
      int32_t pending = 0, failed = 0;
      for (size_t i = 0; i < entries_.size(); ++i) {
        const auto& entry = entries_[i];
        if (!entry->Settings) {
          log_.InfoCategory(kCategory, "entry {0} ({1}) has no settings", i, entry->DisplayText);
          continue;
        }
        const int32_t code = entry->Settings->Value206();
        if (code == 1) {
          ++pending;
        } else if (code < 0) {
          const std::string endpoint = entry->Settings->Endpoint();
          // A failure does not count when another entry reaches the same endpoint with a code of 0
          // or more. If "Host:80" has -3 and "host:80" has 0, failed stays 0.
          bool served = false;
          for (size_t j = 0; j < entries_.size() && !served; ++j) {
            if (j == i || !entries_[j]->Settings) continue;
            served = foundation::EqualsIgnoringAsciiCase(entries_[j]->Settings->Endpoint(), endpoint) &&
                     entries_[j]->Settings->Value206() >= 0;
          }
          if (!served) ++failed;
        }
      }
      log_.Trace(kCategory, "{0} pending, {1} failed", pending, failed);
      state = pending > 0 ? 0 : failed >= 1 ? -1 : 1;
    } else {
      // With no entries there are no codes to weigh, so the hub's state decides, and outside these
      // four states the environment does.
      const int32_t hub = environment_->HubState();
      if (hub == 1 || hub == 2 || hub == 3 || hub == 7) {
        state = -1;
      } else {
        state = environment_->NoEntriesIsFailure() ? -1 : 1;
      }
    }
    log_.Trace(kCategory, "overall state {0}", state);
  }
  // Stored after the block above, so this method's own hold on lock_ is gone when the environment
  // and its notices run.
  StoreOverallState(state);
}

// Falls back to the bare host when the pair cannot be formatted, so one odd entry does not make a
// query throw.
std::string ConnectionManager::EndpointText(const SessionConfig& entry) const {
  try {
    return netclient::HostPortText::Format({entry.Host, entry.Port});
  } catch (const std::exception&) {
    return entry.Host;
  }
}

// A view endpoint takes precedence over the connected entries, and a port of -1 means there is
// none. On that path displayText stays empty; when neither source answers, all three texts are
// empty.
int32_t ConnectionManager::GetConnectionInfo(std::string& endpoint, std::string& text, std::string& displayText) {
  endpoint.clear();
  text.clear();
  displayText.clear();
  std::string lookupText;
  const int32_t port = environment_->LookupViewEndpoint(lookupText);
  if (port != -1) {
    endpoint = netclient::HostPortText::Format({"localhost", port});
    text = lookupText;
  } else if (!TryGetConnectedInfo(endpoint, text, displayText)) {
    log_.Trace(kCategory, "no connection information");
    return kNoConnectionInfo;
  }
  log_.Trace(kCategory, "connection information {0}, {1}, {2}", endpoint, text, displayText);
  return 0;
}

bool ConnectionManager::TryGetConnectedInfo(std::string& endpoint, std::string& text, std::string& displayText) {
  ReentrantLockGuard guard(lock_, true);
  for (const auto& entry : entries_) {
    // The first match in list order wins, and connected entries that name the own profile are
    // passed over.
    if (entry->Connected && !SessionConfig::NamesOwnProfile(entry->ProfileName)) {
      endpoint = EndpointText(*entry);
      displayText = entry->DisplayText;
      text = NormalizeText(entry->IdentityId.ToString());
      return true;
    }
  }
  return false;
}

// Saves nothing when no information is found, so this call leaves what was saved before as it is.
void ConnectionManager::PublishConnectionInfo() {
  log_.Trace(kCategory, "publish connection information");
  std::string endpoint, text, displayText;
  if (GetConnectionInfo(endpoint, text, displayText) == 0) {
    environment_->SaveConnectionInfo(endpoint, text, displayText);
  }
}

bool ConnectionManager::GetEntryStatusByKey(const std::string& key, int32_t& state, std::string& text) {
  // The outputs are cleared first, so a caller that gets false sees 0 and an empty text, not
  // values from an earlier call.
  state = 0;
  text.clear();
  ReentrantLockGuard guard(lock_, true);
  for (const auto& entry : entries_) {
    if (entry->Settings && entry->Settings->InstanceId() == key) {
      state = entry->Settings->Value207();
      text = entry->Settings->Text203();
      return true;
    }
  }
  return false;
}

namespace {
// Without a bar, find returns npos and substr keeps the whole text: "a|b" gives "a", and "a" stays
// "a".
std::string NameOfSpec(const std::string& spec) { return spec.substr(0, spec.find('|')); }
}  // namespace

bool ConnectionManager::GetEntryStatusByName(const std::string& spec, int32_t& state, std::string& text) {
  log_.Trace(kCategory, "status of {0}", spec);
  state = 0;
  text.clear();
  const std::string name = NameOfSpec(spec);
  ReentrantLockGuard guard(lock_, true);
  for (const auto& entry : entries_) {
    // An entry without settings is passed over, so a later one of the same name can still answer.
    if (entry->Name == name && entry->Settings) {
      state = entry->Settings->Value207();
      text = entry->Settings->Text203();
      return true;
    }
  }
  return false;
}

bool ConnectionManager::GetEntryEndpointByName(const std::string& spec, std::string& endpoint, std::string& text,
                                               std::optional<foundation::ValueRecord>& record) {
  log_.Trace(kCategory, "endpoint of {0}", spec);
  endpoint.clear();
  text.clear();
  // Reset with the texts, so a failed lookup leaves no earlier record behind.
  record.reset();
  const std::string name = NameOfSpec(spec);
  ReentrantLockGuard guard(lock_, true);
  for (const auto& entry : entries_) {
    if (entry->Name == name && entry->Settings) {
      endpoint = entry->Settings->Endpoint();
      text = entry->Settings->Text1();
      record = entry->Settings->TablesRecord();
      return true;
    }
  }
  return false;
}

void ConnectionManager::RefreshAndReload() {
  // Stored before the reload, so that the reload already runs with the current flag.
  platformFlag_.store(environment_->PlatformFlag());
  ReloadEntries(true);
}

void ConnectionManager::Wake() {
  log_.Trace(kCategory, "wake");
  signals_.Set(ManagerSignals::kProgress);
}

void ConnectionManager::SignalChange() {
  log_.Trace(kCategory, "change");
  signals_.Set(ManagerSignals::kChange);
}

// kProgress releases a Restart that is waiting to settle, which is all that Wake does; kChange is
// the signal that QueueFlags raises too.
void ConnectionManager::SignalProgress() {
  signals_.Set(ManagerSignals::kProgress);
  signals_.Set(ManagerSignals::kChange);
}

// Copies the pointers, not the entries: the caller's list stays fixed, but the entries are shared
// with the manager and can still change.
std::vector<std::shared_ptr<SessionConfig>> ConnectionManager::EntriesSnapshot() const {
  ReentrantLockGuard guard(lock_, true);
  return entries_;
}

}  // namespace tarvex::server
