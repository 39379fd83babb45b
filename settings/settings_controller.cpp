/*
 * Holds one set of settings with its entry stores and reports changes in two ways: Changed is
 * raised at once for each change, and Settled once a burst of changes has been quiet for the
 * settle window. Setters compare, store under the lock and then call NotifyChanged, which records
 * a pending code and wakes a worker thread started on first need. Changes inside the stores arrive
 * by the same route through their subscriptions. Worker and controller share a reference-counted
 * Core, so disposal can give up waiting for a slow handler without pulling the state from under
 * it.
 */
#include "settings/settings_controller.h"

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>

#include "foundation/shared/reentrant_lock_guard.h"
#include "foundation/common/signal_group.h"
#include "foundation/common/timeout.h"
#include "foundation/config/config_identity.h"
#include "settings/settings_log.h"

namespace tarvex::settings {

using foundation::ReentrantLockGuard;

// What the change worker shares with its controller; it outlives the controller while a worker that did
// not stop in time still runs.
struct SettingsController::Core {
  // These are the indexes of the two signals, as WaitAny returns them. Stop has the lower one, and
  // Run relies on it being reported first when both are set.
  static constexpr int32_t kStop = 0;
  static constexpr int32_t kChanged = 1;

  explicit Core(foundation::LogSource log) : log(std::move(log)) {}

  foundation::SignalGroup signals{2};
  // Worker and flush both take the code with exchange, so a change is delivered by one of them and
  // not by both.
  std::atomic<int32_t> pendingCode{kNoChange};
  foundation::Event<int32_t> settled;
  foundation::LogSource log;
  // std::thread has no join with a time limit, so Dispose waits on this promise instead.
  std::promise<void> ended;

  void ProcessChange(int32_t code) {
    if (!settled.HasSubscribers()) return;
    log.Trace(SettingsLog::kSettings, "settled change {0}", code);
    settled.Raise(code);
  }

  // A handler's failure is logged; the worker keeps delivering later changes.
  void Deliver(int32_t code) {
    try {
      ProcessChange(code);
    } catch (const std::exception& e) {
      log.Exception(SettingsLog::kSettings, e);
    } catch (...) {
      log.Error(SettingsLog::kSettings, "a settled-change handler failed with an unknown error");
    }
  }

  // Waits without limit while idle and for the window while a change is pending; each new change
  // starts the window again. With a window of 100 ms, changes at 0, 60 and 120 ms are delivered
  // once, at about 220 ms, with the code stored last.
  void Run(std::chrono::milliseconds window) {
    bool changePending = false;
    for (;;) {
      const std::chrono::milliseconds timeout = changePending ? window : foundation::kInfiniteTimeout;
      log.Trace(SettingsLog::kSettings, "change worker waits, {0}, time-out {1} ms",
                changePending ? "change pending" : "idle", static_cast<int64_t>(timeout.count()));
      const int32_t result = signals.WaitAny(timeout);
      log.Trace(SettingsLog::kSettings, "change worker woke with {0}", result);
      if (result == kChanged) {
        changePending = true;
      } else if (result == foundation::SignalGroup::kTimedOut) {
        if (changePending) {
          changePending = false;
          // If FlushPendingChange has taken the code in the meantime, kNoChange is what the
          // handlers get here.
          Deliver(pendingCode.exchange(kNoChange));
        }
      } else if (result == kStop) {
        // Stop wins over a changed signal set at the same time, so a stored code counts as pending too.
        const int32_t code = pendingCode.exchange(kNoChange);
        if (changePending || code != kNoChange) Deliver(code);
        break;
      }
    }
    ended.set_value();
  }
};

// Settled is initialized from core_, so core_ has to be declared before it in the class: members
// are initialized in declaration order, not in the order written here.
SettingsController::SettingsController(std::chrono::milliseconds settleWindow, std::chrono::milliseconds disposeWait)
    : core_(std::make_shared<Core>(foundation::LogSource::For(SettingsLog::Component(), this))),
      Settled(core_->settled),
      settleWindow_(settleWindow),
      disposeWait_(disposeWait),
      log_(foundation::LogSource::For(SettingsLog::Component(), this)) {
  ReentrantLockGuard guard(lock_, true);
  ReplaceStore(hostEntries_, hostEntriesToken_, std::make_shared<HostSettingsList>());
}

SettingsController::~SettingsController() {
  {
    ReentrantLockGuard guard(lock_, true);
    // Stores outlive the controller when others hold them: they must not forward into it afterwards.
    ReplaceStore(hostEntries_, hostEntriesToken_, std::shared_ptr<HostSettingsList>());
    // A typed empty pointer is needed in these calls, because the template cannot deduce its store
    // type from nullptr.
    ReplaceStore(views_, viewsToken_, std::shared_ptr<ViewSettingsList>());
    ReplaceStore(numericEntries_, numericEntriesToken_, std::shared_ptr<NumericSettingsList>());
  }
  Dispose();
}

// Moves the subscription along with the pointer, so the controller hears from the current store
// only. The handler captures this, so a store must be unsubscribed before the controller dies. It
// takes no lock itself: the callers hold lock_.
template <class Store>
void SettingsController::ReplaceStore(std::shared_ptr<Store>& field, foundation::EventToken& token,
                                      std::shared_ptr<Store> store) {
  if (field) field->Changed.Unsubscribe(token);
  token = {};
  field = std::move(store);
  if (field) token = field->Changed.Subscribe([this](int32_t code) { NotifyChanged(code); });
}

// The template's body is in this source file, so these instantiations are what lets other source
// files use it; a further store type needs a line of its own.
template void SettingsController::ReplaceStore(std::shared_ptr<HostSettingsList>&, foundation::EventToken&,
                                               std::shared_ptr<HostSettingsList>);
template void SettingsController::ReplaceStore(std::shared_ptr<ViewSettingsList>&, foundation::EventToken&,
                                               std::shared_ptr<ViewSettingsList>);
template void SettingsController::ReplaceStore(std::shared_ptr<NumericSettingsList>&, foundation::EventToken&,
                                               std::shared_ptr<NumericSettingsList>);

// Returns a shared copy, as do the getters below, so a caller can go on using a store that is
// replaced in the meantime.
std::shared_ptr<HostSettingsList> SettingsController::HostEntries() const {
  ReentrantLockGuard guard(lock_, true);
  return hostEntries_;
}

std::shared_ptr<ViewSettingsList> SettingsController::Views() const {
  ReentrantLockGuard guard(lock_, true);
  return views_;
}

std::shared_ptr<ViewSettings> SettingsController::CurrentView() const {
  ReentrantLockGuard guard(lock_, true);
  return currentView_;
}

std::shared_ptr<NumericSettingsList> SettingsController::NumericEntries() const {
  ReentrantLockGuard guard(lock_, true);
  return numericEntries_;
}

namespace {

std::mutex gInstanceMutex;
std::shared_ptr<SettingsController> gInstance;  // guarded by gInstanceMutex

}  // namespace

std::shared_ptr<SettingsController> SettingsController::Instance() {
  std::lock_guard lock(gInstanceMutex);
  if (!gInstance) gInstance = std::make_shared<SettingsController>();
  return gInstance;
}

// The pointer is moved out under the mutex but released after it. The destructor may wait for the
// worker, and a handler calling Instance() during that time would otherwise block on the mutex.
// The next Instance() call creates a new controller.
void SettingsController::ResetInstance() {
  std::shared_ptr<SettingsController> old;
  {
    std::lock_guard lock(gInstanceMutex);
    old = std::move(gInstance);
  }
}

void SettingsController::NotifyChanged(int32_t code) {
  {
    ReentrantLockGuard guard(lock_, true);
    // These three codes do not displace a code that is already pending. With 10 pending, a
    // following 91 leaves 10 in place, while a following 45 replaces it.
    const bool generic = code == 91 || code == 92 || code == 93;
    if (!applying_ && !(generic && core_->pendingCode.load() != kNoChange)) {
      log_.Trace(SettingsLog::kSettings, "change {0}", code);
      core_->pendingCode.store(code);
      // No new worker once disposed: the code stays pending with nobody to take it.
      if (!worker_.joinable() && !disposed_) {
        // The lambda holds the Core and not the controller, so the thread can outlast this object.
        // At most one worker is ever started, which matters because its promise can be fulfilled
        // only once.
        worker_ = std::thread([core = core_, window = settleWindow_] { core->Run(window); });
      }
      core_->signals.Set(Core::kChanged);
    }
  }
  // Raised after this function's guard is released, and also while applying or after disposal;
  // those states hold back only the settled code.
  Changed.Raise(code);
}

// Delivers the pending code on the calling thread. Unlike on the worker, an exception from a
// handler reaches the caller, and with nothing pending the subscribers receive kNoChange.
void SettingsController::FlushPendingChange() {
  ProcessChange(core_->pendingCode.exchange(kNoChange));
}

void SettingsController::ProcessChange(int32_t code) {
  core_->ProcessChange(code);
}

void SettingsController::Dispose() {
  std::thread worker;
  {
    ReentrantLockGuard guard(lock_, true);
    if (disposed_) return;
    // Set under the same lock that NotifyChanged holds when it starts a worker, so none can start
    // after this point. The check above also makes a second call, such as the destructor's, return
    // at once.
    disposed_ = true;
    worker = std::move(worker_);
  }
  // From here on the lock is free, because a handler running on the worker may need it to finish.
  if (!worker.joinable()) return;
  log_.Trace(SettingsLog::kSettings, "stopping the change worker");
  auto ended = core_->ended.get_future();
  core_->signals.Set(Core::kStop);
  // The worker delivers a change still pending before it ends, so handlers can run during this
  // wait. If a handler on the worker disposes the controller, the wait cannot succeed and ends in
  // the detach branch after disposeWait_.
  if (ended.wait_for(disposeWait_) == std::future_status::ready) {
    worker.join();
  } else {
    // The worker keeps its own reference to the shared core; let it finish on its own.
    worker.detach();
  }
  log_.Trace(SettingsLog::kSettings, "change worker stopped");
}

bool SettingsController::IsDisposed() const {
  ReentrantLockGuard guard(lock_, true);
  return disposed_;
}

// A plain flag, not a counter: the first call with false ends the state, however many calls with
// true came before.
void SettingsController::SetApplying(bool applying) {
  ReentrantLockGuard guard(lock_, true);
  applying_ = applying;
}

std::string SettingsController::Label() const {
  ReentrantLockGuard guard(lock_, true);
  return label_;
}

void SettingsController::SetLabel(std::string label) {
  {
    ReentrantLockGuard guard(lock_, true);
    if (label_ == label) return;
    label_ = std::move(label);
  }
  // Called once the guard's scope has closed, so that Changed handlers don't run under the lock
  // taken here. The other setters follow the same pattern.
  NotifyChanged(1);
}

foundation::PropertyList SettingsController::NamedTexts() const {
  ReentrantLockGuard guard(lock_, true);
  return namedTexts_;
}

void SettingsController::SetNamedTexts(const foundation::PropertyList& texts) {
  {
    ReentrantLockGuard guard(lock_, true);
    // Compares the encoded bytes, so the same pairs in another order count as a change.
    if (namedTexts_.Buffer() == texts.Buffer()) return;
    namedTexts_ = texts;
  }
  NotifyChanged(49);
}

std::vector<std::pair<std::string, std::string>> SettingsController::GetNamedTexts() const {
  ReentrantLockGuard guard(lock_, true);
  std::vector<std::pair<std::string, std::string>> pairs;
  // Reads tags 0 and 1, then 2 and 3, and stops at the first pair that is incomplete or not text;
  // the last possible pair is 65534 and 65535.
  for (int32_t tag = 0; tag + 1 <= 65535; tag += 2) {
    std::string name;
    std::string text;
    if (!namedTexts_.TryGetString(tag, name) || !namedTexts_.TryGetString(tag + 1, text)) break;
    bool seen = false;
    for (const auto& pair : pairs) seen = seen || pair.first == name;
    // The first text for a name wins: n=t followed by n=u gives the single pair n=t. The stored
    // list keeps both.
    if (!seen) pairs.emplace_back(std::move(name), std::move(text));
  }
  return pairs;
}

void SettingsController::SetNamedTexts(const std::vector<std::pair<std::string, std::string>>& texts) {
  foundation::PropertyList list;
  int32_t tag = 0;
  for (const auto& [name, text] : texts) {
    list.AddString(tag++, name);
    list.AddString(tag++, text);
  }
  // The other overload does the comparison, the storing and the notification.
  SetNamedTexts(list);
}

foundation::Guid SettingsController::IdentityGuid() const {
  ReentrantLockGuard guard(lock_, true);
  return identityGuid_;
}

std::string SettingsController::IdentityText() const {
  return std::string(kIdentityPrefix) + IdentityGuid().ToString() + std::string(kIdentitySuffix);
}

// Text that is no GUID is ignored without an error, and an equal identity raises no change. A new
// one is also passed to ConfigIdentity, under the same lock, so that both take on identities in
// the same order.
void SettingsController::SetIdentityText(std::string_view text) {
  {
    ReentrantLockGuard guard(lock_, true);
    foundation::Guid guid;
    try {
      guid = foundation::Guid::Parse(text);
    } catch (const std::invalid_argument&) {
      return;
    }
    if (guid == identityGuid_) return;
    identityGuid_ = guid;
    foundation::ConfigIdentity::Instance().SetGuid(guid);
  }
  NotifyChanged(28);
}

// Takes over a stored identity quietly: no change is raised and ConfigIdentity is not touched.
// Unreadable text leaves the current identity in place.
void SettingsController::LoadIdentityText(std::string_view text) {
  try {
    const foundation::Guid guid = foundation::Guid::Parse(text);
    ReentrantLockGuard guard(lock_, true);
    identityGuid_ = guid;
  } catch (const std::invalid_argument&) {
  }
}

std::shared_ptr<HostSettings> SettingsController::AddHostEntry(std::string source, std::string host, int32_t port,
                                                               std::string text, int32_t value6, int32_t index) {
  auto entry = std::make_shared<HostSettings>();
  entry->SetSource(std::move(source));
  entry->SetHost(std::move(host));
  entry->SetPort(port);
  entry->SetText1(std::move(text));
  entry->SetValue6(value6);
  // The entry is complete before it joins the list, so the setters above cannot raise changes
  // through the list.
  HostEntries()->Insert(index, entry);
  return entry;
}

void SettingsController::InsertHostEntry(std::shared_ptr<HostSettings> entry, int32_t index) {
  HostEntries()->Insert(index, std::move(entry));
}

// Removal goes by the instance id, so the pointer need not be the object that the list holds.
int32_t SettingsController::RemoveHostEntry(const std::shared_ptr<HostSettings>& entry) {
  if (!entry) return kNotFound;
  return HostEntries()->RemoveById(entry->InstanceId());
}

void SettingsController::ClearHostEntries(bool notify) {
  const auto entries = HostEntries();
  if (notify) {
    entries->Clear();
  } else {
    SetApplying(true);
    // Ends the applying state through a destructor, so an exception from Clear() cannot leave
    // settled changes switched off.
    struct Done {
      SettingsController& controller;
      ~Done() { controller.SetApplying(false); }
    } done{*this};
    entries->Clear();
  }
  SetApplying(false);
}

}  // namespace tarvex::settings
