/*
 * Keeps the process-wide values a session start needs and switches the session status hub on and
 * off. One mutex in a function-local static guards the stack instance and the three values beside
 * it, while the configuration object has a mutex of its own. Start sets an atomic flag and then
 * starts the hub; Stop clears the flag, stops the hub and only then raises the stop event. The
 * release functions forward to other process-wide objects and leave the values kept here as they
 * are.
 */
#include "server/session_stack.h"

#include <mutex>

#include "netclient/connection/connection_service.h"
#include "netclient/connection/connector_controller.h"
#include "server/peer_calls.h"
#include "server/server_log.h"
#include "server/session_server.h"
#include "server/session_status.h"
#include "settings/settings_controller.h"

namespace tarvex::server {
namespace {

constexpr auto kCategory = ServerLog::kServer;

struct StackStatics {
  std::mutex mutex;
  // Guarded by mutex.
  std::shared_ptr<SessionStack> instance;
  std::any environment;
  std::vector<int16_t> int16List;
  std::any platform;
};

StackStatics& Statics() {
  static StackStatics statics;
  return statics;
}

}  // namespace

struct SessionStackConfig::Values {
  mutable std::mutex mutex;
  std::any serviceObject;                                   // guarded by mutex
  std::shared_ptr<settings::SettingsController> settings;  // guarded by mutex
};

SessionStackConfig::SessionStackConfig() : values_(std::make_unique<Values>()) {}
SessionStackConfig::~SessionStackConfig() = default;

SessionStackConfig& SessionStackConfig::Instance() {
  static SessionStackConfig config;
  return config;
}

void SessionStackConfig::SetServiceObject(std::any object) {
  std::lock_guard lock(values_->mutex);
  values_->serviceObject = std::move(object);
}

std::any SessionStackConfig::ServiceObject() const {
  std::lock_guard lock(values_->mutex);
  return values_->serviceObject;
}

void SessionStackConfig::SetStackSettings(std::shared_ptr<settings::SettingsController> controller) {
  {
    std::lock_guard lock(values_->mutex);
    values_->settings = controller;
  }
  // Runs after the lock is released, so the connection service may call StackSettings without a
  // deadlock. A null controller clears the stored settings but leaves the service's source
  // unchanged.
  if (controller) netclient::ConnectionService::Instance().SetSource(std::any(controller));
}

std::shared_ptr<settings::SettingsController> SessionStackConfig::StackSettings() const {
  std::lock_guard lock(values_->mutex);
  return values_->settings;
}

void SessionStackConfig::Reset() {
  std::lock_guard lock(values_->mutex);
  values_->serviceObject.reset();
  values_->settings.reset();
}

std::shared_ptr<SessionStack> SessionStack::Instance() {
  std::lock_guard lock(Statics().mutex);
  auto& slot = Statics().instance;
  if (!slot) slot = std::make_shared<SessionStack>();
  return slot;
}

void SessionStack::ClearInstance() {
  // Declared before the lock, so it is destroyed after the lock is released: a last reference to
  // the stack dies outside the mutex. A caller that still holds the old stack keeps it alive.
  std::shared_ptr<SessionStack> dropped;
  std::lock_guard lock(Statics().mutex);
  dropped.swap(Statics().instance);
}

void SessionStack::SetEnvironment(std::any serviceObject) {
  std::lock_guard lock(Statics().mutex);
  Statics().environment = std::move(serviceObject);
}

std::any SessionStack::Environment() {
  std::lock_guard lock(Statics().mutex);
  return Statics().environment;
}

void SessionStack::ClearEnvironment() {
  std::lock_guard lock(Statics().mutex);
  Statics().environment.reset();
}

void SessionStack::SetInt16List(std::vector<int16_t> values) {
  std::lock_guard lock(Statics().mutex);
  Statics().int16List = std::move(values);
}

std::vector<int16_t> SessionStack::Int16List() {
  std::lock_guard lock(Statics().mutex);
  return Statics().int16List;
}

void SessionStack::SetUpPlatform(std::any serviceObject) {
  std::lock_guard lock(Statics().mutex);
  Statics().platform = std::move(serviceObject);
}

std::any SessionStack::Platform() {
  std::lock_guard lock(Statics().mutex);
  return Statics().platform;
}

void SessionStack::ReleaseStatus() { SessionStatus::ResetInstance(); }

void SessionStack::ReleaseServer() { SessionServer::ResetInstance(); }

void SessionStack::ReleasePeerCalls() { PeerCalls::Instance().Reset(); }

void SessionStack::ReleaseConnector() {
  // The service is made over the controller: both go, so the next start pairs new ones.
  netclient::ConnectionService::ReleaseInstance();
  netclient::ConnectorController::ReleaseInstance();
}

void SessionStack::Start() {
  // Set before the hub starts, so a Stop that arrives during the start is not dismissed as not
  // running. If the start throws, the flag goes back to false and a later Stop raises nothing.
  running_.store(true);
  try {
    SessionStatus::Instance().Start();
  } catch (...) {
    running_.store(false);
    throw;
  }
}

void SessionStack::Stop() {
  // Reads and clears the flag in one step: of two threads stopping at once, one gets true and goes
  // on, the other gets false and returns.
  if (!running_.exchange(false)) {
    ServerLog::Source().Trace(kCategory, "stack stop: not running");
    return;
  }
  ServerLog::Source().Trace(kCategory, "stack stop");
  SessionStatus::Instance().Stop();
  StopRequested.Raise();
}

}  // namespace tarvex::server
