#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/ui/app_environment.h"
#include "foundation/common/event.h"
#include "foundation/logging/log_source.h"
#include "foundation/platform/ios_environment.h"

namespace tarvex::app {

// The app's environment: the IosEnvironment the app starts with, seen by the pages as IAppEnvironment,
// plus the two platform callbacks the delegate forwards (entering the background, an opened URL).
class AppEnvironment final : public IAppEnvironment {
 public:
  AppEnvironment();
  ~AppEnvironment() override;

  // The start-up routine's environment step: the configuration store, the log (the system log and the
  // app's family of the shared log files), the installation identity and the trust store, in the app's
  // variant (IosEnvironment::Initialize(false)).
  void Initialize();
  // The warning the start-up gives when TARVEX_APP_GROUP_HOME is set to a relative path, which the
  // container's rules ignore; none otherwise.
  static std::optional<std::string> IgnoredSettingWarning();

  std::shared_ptr<foundation::ConfigStore> ConfigStore() override;
  // The IosEnvironment itself, as the host session hands it to the session stack.
  std::any ConnectionContext() override { return ios_.ServiceObject(); }
  // The kernel's release as major.minor.
  foundation::Version PlatformVersion() override;
  void OnActivated() override;
  void OnDeactivated() override;
  void OnStopped() override;
  void OnAppearing() override;
  void OnDisappearing() override;
  // The environment's file log (HostLogWriter once HostFileLog is installed): 0, nothing and none without one.
  int64_t LogSize() override;
  void ClearLog() override;
  std::optional<std::string> ExportLog() override;

  void OnEnteredBackground();
  // Keeps the URL as the last one opened and raises UrlOpened with it; a handler's failure reaches the caller.
  void OpenUrl(const std::string& url);
  std::optional<std::string> LastOpenedUrl() const;
  std::optional<std::string> TakeOpenedUrl(bool clear) override;

  foundation::Event<const std::string&> UrlOpened;
  foundation::Event<> EnteredBackground;

  foundation::IosEnvironment& Ios() { return ios_; }

 private:
  foundation::IosEnvironment ios_;
  foundation::LogSource logger_;
  foundation::EventToken notifiedToken_;
  foundation::EventToken secondToken_;
  mutable std::mutex urlLock_;  // guards lastUrl_
  std::optional<std::string> lastUrl_;
};

}  // namespace tarvex::app
