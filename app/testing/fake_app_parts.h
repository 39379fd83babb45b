/*
 * In-memory doubles for the parts that the app's UI code talks to: they note the calls made on
 * them and give back values the test has set. FixedHostServices ties them together by handing out
 * one environment and one monitor, which the test also reaches directly through their concrete
 * types. The records are plain vectors and counters without a lock, so they must not be used from
 * several threads at once.
 */
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/app_environment.h"
#include "app/ui/app_host_services.h"
#include "app/ui/broadcast_status_monitor_interface.h"
#include "app/ui/launch_target.h"
#include "foundation/config/memory_config_store.h"
#include "platform/ui/device_information.h"
#include "platform/ui/navigation.h"

namespace tarvex::app::testing {

// An environment that records the calls it gets, in order, over an in-memory configuration store.
class RecordingEnvironment : public IAppEnvironment {
 public:
  // Reading the store, the version or the context leaves no entry in calls, so a test can compare
  // the whole list without allowing for reads.
  std::shared_ptr<foundation::ConfigStore> ConfigStore() override { return store; }
  foundation::Version PlatformVersion() override { return version; }
  void OnActivated() override { calls.push_back("activated"); }
  void OnDeactivated() override { calls.push_back("deactivated"); }
  void OnStopped() override { calls.push_back("stopped"); }
  void OnAppearing() override { calls.push_back("appearing"); }
  void OnDisappearing() override { calls.push_back("disappearing"); }
  int64_t LogSize() override {
    calls.push_back("log-size");
    return logSize;
  }
  // Only recorded: logSize stays as the test set it.
  void ClearLog() override { calls.push_back("clear-log"); }
  std::optional<std::string> ExportLog() override {
    calls.push_back("export-log");
    return exported;
  }
  std::any ConnectionContext() override { return context; }

  std::shared_ptr<foundation::MemoryConfigStore> store = std::make_shared<foundation::MemoryConfigStore>();
  foundation::Version version{6, 1, 0, std::nullopt};
  std::vector<std::string> calls;
  int64_t logSize = 0;
  // Empty until a test sets it, so ExportLog gives no value by default.
  std::optional<std::string> exported;
  std::any context;
};

// A monitor the test drives: Raise hands a status to the subscribers as the real one does on the UI thread.
class ScriptedMonitor : public IBroadcastStatusMonitor {
 public:
  StatusChangedEvent& StatusChanged() override { return changed; }
  void Start() override { calls.push_back("start"); }
  void Stop() override { calls.push_back("stop"); }
  // The argument is not kept, so calls cannot tell true from false.
  void BeforeStart(bool) override { calls.push_back("before-start"); }
  void BeforeStop() override { calls.push_back("before-stop"); }
  // Applies no staleness rule or repeat check and does not need Start: the same status raised
  // twice is passed on twice.
  void Raise(const foundation::BroadcastStatus& status) { changed.Raise(*this, BroadcastStatusEventArgs{status}); }

  StatusChangedEvent changed;
  std::vector<std::string> calls;
};

// Counts how often each member is read, so tests see that the hub is reached through the services.
class FixedHostServices : public IAppHostServices {
 public:
  std::shared_ptr<IAppEnvironment> Environment() override {
    ++environmentReads;
    return environment;
  }
  std::shared_ptr<IBroadcastStatusMonitor> StatusMonitor() override {
    ++monitorReads;
    return monitor;
  }

  // A test that uses this field directly does not change environmentReads; only Environment()
  // counts.
  std::shared_ptr<RecordingEnvironment> environment = std::make_shared<RecordingEnvironment>();
  std::shared_ptr<ScriptedMonitor> monitor = std::make_shared<ScriptedMonitor>();
  int environmentReads = 0;
  int monitorReads = 0;
};

class RecordingLauncher : public IBroadcastLauncher {
 public:
  void Tap(const LaunchTarget& target, LaunchIntent intent) override {
    taps.push_back(target);
    intents.push_back(intent);
  }
  // Filled together with intents: taps[i] and intents[i] belong to the same tap.
  std::vector<LaunchTarget> taps;
  std::vector<LaunchIntent> intents;
};

class RecordingNavigation : public platform::Navigation {
 public:
  void Push(std::string_view page) override { pushed.emplace_back(page); }
  void Pop() override { ++pops; }
  // A history, not the current stack: pushing two pages and popping once leaves both here, with
  // pops at 1.
  std::vector<std::string> pushed;
  int pops = 0;
};

class FixedDevice : public platform::DeviceInformation {
 public:
  FixedDevice(std::string identity, platform::DeviceKind kind) : identity_(std::move(identity)), kind_(kind) {}
  std::string PlatformIdentity() const override { return identity_; }
  platform::DeviceKind Kind() const override { return kind_; }

 private:
  std::string identity_;
  platform::DeviceKind kind_;
};

}  // namespace tarvex::app::testing
