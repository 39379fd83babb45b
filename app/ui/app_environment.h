#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/common/event.h"
#include "foundation/config/config_store.h"
#include "foundation/platform/ios_environment.h"
#include "foundation/platform/version.h"
#include "foundation/shared/bundle_settings.h"

namespace tarvex::app {

// What the pages and the application object need of the process environment. The app head implements it
// over its IosEnvironment; tests implement it with a recording fake. Called on the UI thread.
class IAppEnvironment {
 public:
  virtual ~IAppEnvironment() = default;

  virtual std::shared_ptr<foundation::ConfigStore> ConfigStore() = 0;
  // The platform version the start page compares with its threshold to choose the picker or the manual mode.
  virtual foundation::Version PlatformVersion() = 0;

  // The window's life cycle: active again, no longer active, stopped (in the background or closing).
  virtual void OnActivated() = 0;
  virtual void OnDeactivated() = 0;
  virtual void OnStopped() = 0;
  // The start page came on screen, respectively left it.
  virtual void OnAppearing() = 0;
  virtual void OnDisappearing() = 0;

  // The connection context the session stack is prepared with before a connection test (the host session
  // prepares it with the same before it starts); empty when there is none.
  virtual std::any ConnectionContext() { return {}; }

  // The URL the app was opened with last; with clear set it is forgotten in the same call.
  virtual std::optional<std::string> TakeOpenedUrl(bool clear) { return std::nullopt; }
  // The pending start request the shared store holds, or null.
  virtual std::shared_ptr<foundation::BundleSettings> PendingStartRequest() {
    return foundation::IosEnvironment::PendingStartRequest();
  }

  // Raised when a URL was opened (the environment's first event) and when the environment asks the pages
  // to take the start request again (the second). May be raised on any thread.
  foundation::Event<> UrlOpenedSignal;
  foundation::Event<> SecondEvent;

  // The stored log of both executables: its byte count; clearing it (all but the file being written);
  // one archive of it to share, or none when there is no log file.
  virtual int64_t LogSize() = 0;
  virtual void ClearLog() = 0;
  virtual std::optional<std::string> ExportLog() = 0;
};

}  // namespace tarvex::app
