#pragma once

#include <memory>

#include "foundation/shared/reentrant_lock.h"
#include "messaging/server/call_dispatcher.h"
#include "messaging/server/provider_registry.h"

namespace tarvex::server {

class SessionProvider;

// The host's process-wide session coordinator. This part holds the registries every remote session uses
// (the provider registry for row queries, the call dispatcher for remote calls) and the current session
// provider.
//
// Threads: Instance may be called from any thread (the first call makes the object); the provider is read
// and replaced under the lock.
class SessionStatus {
 public:
  SessionStatus();
  SessionStatus(const SessionStatus&) = delete;
  SessionStatus& operator=(const SessionStatus&) = delete;

  static SessionStatus& Instance();
  // Drops the instance; the next Instance makes a new one. Only when no remote session still uses it.
  static void ResetInstance();
  // The provider of the current instance, or none before one is configured.
  static SessionProvider* CurrentProvider();

  const std::shared_ptr<messaging::ProviderRegistry>& Registry() const { return registry_; }
  const std::shared_ptr<messaging::CallDispatcher>& Dispatcher() const { return dispatcher_; }

  SessionProvider* Provider() const;
  // The provider is not owned: it is a process-wide object (the session server or the connection manager).
  void SetProvider(SessionProvider* provider);

 private:
  std::shared_ptr<messaging::ProviderRegistry> registry_;
  std::shared_ptr<messaging::CallDispatcher> dispatcher_;
  mutable foundation::ReentrantLock lock_;
  SessionProvider* provider_ = nullptr;  // guarded by lock_
};

}  // namespace tarvex::server
