#include "server/session_status.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "foundation/shared/reentrant_lock_guard.h"

namespace tarvex::server {

namespace {

std::atomic<std::shared_ptr<SessionStatus>>& InstanceSlot() {
  static std::atomic<std::shared_ptr<SessionStatus>> slot;
  return slot;
}

}  // namespace

SessionStatus::SessionStatus()
    : registry_(std::make_shared<messaging::ProviderRegistry>()),
      dispatcher_(std::make_shared<messaging::CallDispatcher>()) {}

SessionStatus& SessionStatus::Instance() {
  auto current = InstanceSlot().load(std::memory_order_acquire);
  if (!current) {
    auto made = std::make_shared<SessionStatus>();
    if (InstanceSlot().compare_exchange_strong(current, made, std::memory_order_acq_rel)) current = made;
  }
  // The slot keeps the object; a reset while a caller still holds the reference is the caller's to avoid.
  return *current;
}

void SessionStatus::ResetInstance() {
  // A dropped instance stays alive: callers hold plain references to it (a few small objects per reset).
  static std::mutex mutex;
  static std::vector<std::shared_ptr<SessionStatus>> retired;
  auto dropped = InstanceSlot().exchange(nullptr);
  std::lock_guard lock(mutex);
  if (dropped) retired.push_back(std::move(dropped));
}

void SessionStatus::CloseConnectionsAtExit() {
  if (auto current = InstanceSlot().load(std::memory_order_acquire)) current->CloseConnections();
}

SessionProvider* SessionStatus::CurrentProvider() { return Instance().Provider(); }

SessionProvider* SessionStatus::Provider() const {
  foundation::ReentrantLockGuard guard(lock_, true);
  return provider_;
}

void SessionStatus::SetProvider(SessionProvider* provider) {
  foundation::ReentrantLockGuard guard(lock_, true);
  provider_ = provider;
}

}  // namespace tarvex::server
