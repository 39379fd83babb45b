#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/common/event.h"

namespace tarvex::settings {
class SettingsController;
}

namespace tarvex::server {

// The session stack's configuration for one start: the environment's service object and the settings the
// connection service reads (the settings controller, handed to the service as its settings source).
//
// Threads: any; one lock guards both values.
class SessionStackConfig {
 public:
  static SessionStackConfig& Instance();
  SessionStackConfig();
  ~SessionStackConfig();

  void SetServiceObject(std::any object);
  std::any ServiceObject() const;
  void SetStackSettings(std::shared_ptr<settings::SettingsController> controller);
  std::shared_ptr<settings::SettingsController> StackSettings() const;
  // Forgets both, for a start from scratch.
  void Reset();

 private:
  struct Values;
  std::unique_ptr<Values> values_;
};

// The session stack as the host core drives it: the process-wide values a start keeps (the environment's
// service object, the one-element list of 16-bit values, the platform's set-up object), the start and stop
// through the session status hub, the stop notification, and the release calls after which the stack can be
// configured and started again. Release never touches the settings controller.
//
// Instance is the stack's second process-wide object: it carries StopRequested and is dropped by
// ClearInstance (the next Instance makes a new one).
class SessionStack {
 public:
  static std::shared_ptr<SessionStack> Instance();
  static void ClearInstance();

  static void SetEnvironment(std::any serviceObject);
  static std::any Environment();
  static void ClearEnvironment();
  static void SetInt16List(std::vector<int16_t> values);
  static std::vector<int16_t> Int16List();
  static void SetUpPlatform(std::any serviceObject);
  static std::any Platform();

  // The four release calls, in the order the host core makes them.
  static void ReleaseStatus();     // a new session status hub for the next start
  static void ReleaseServer();     // a new session server
  static void ReleasePeerCalls();  // an empty register of peers
  static void ReleaseConnector();  // a new connector controller and connection service over it

  // Starts the session status hub (SessionStatus::Start); the stack counts as running from here.
  void Start();
  // When running: stops the hub (SessionStatus::Stop) and, once that has finished, raises StopRequested.
  // A call while not running (a second stop, or one from inside the first) does nothing, so StopRequested
  // comes once per start. Blocks while the hub stops its provider (never call it on a task-pool thread).
  void Stop();
  bool IsRunning() const { return running_.load(); }

  foundation::Event<> StopRequested;

 private:
  std::atomic<bool> running_{false};
};

}  // namespace tarvex::server
