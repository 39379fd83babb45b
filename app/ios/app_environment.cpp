#include "app/ios/app_environment.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>

#include "app/ios/app_log.h"
#include "host/core/host_file_log.h"
#include "netclient/connection/startup.h"
#include "platform/appgroup/app_group_container.h"
#include "platform/facts/system_facts.h"

namespace tarvex::app {

AppEnvironment::AppEnvironment() : logger_(foundation::LogSource::For(AppLog(), this)) {
  notifiedToken_ = ios_.Notified.Subscribe([this](foundation::IosEnvironment&) { UrlOpenedSignal.Raise(); });
  secondToken_ = ios_.SecondEvent.Subscribe([this](foundation::IosEnvironment&) { SecondEvent.Raise(); });
}

AppEnvironment::~AppEnvironment() {
  ios_.Notified.Unsubscribe(notifiedToken_);
  ios_.SecondEvent.Unsubscribe(secondToken_);
}

std::optional<std::string> AppEnvironment::IgnoredSettingWarning() {
  const char* home = std::getenv(platform::AppGroupContainer::kHomeVariable);
  if (!home || !*home || std::filesystem::path(home).is_absolute()) return std::nullopt;
  return std::string(platform::AppGroupContainer::kHomeVariable) + " is not an absolute path and is ignored: " + home;
}

void AppEnvironment::Initialize() {
  // A container folder the user named but the app does not use would otherwise go unnoticed: the app and
  // the extension would meet in another store.
  if (const auto warning = IgnoredSettingWarning()) std::cerr << "tarvex_app: " << *warning << "\n";
  // The app's lines go to its own family of the shared log files, beside the extension's.
  host::HostFileLog::Install();
  netclient::Startup::StartEnvironment(ios_, false);
  if (const auto warning = IgnoredSettingWarning()) logger_.Warning(kAppCategory, "{0}", *warning);
}

std::shared_ptr<foundation::ConfigStore> AppEnvironment::ConfigStore() {
  return foundation::IosEnvironment::AppGroupStore();
}

foundation::Version AppEnvironment::PlatformVersion() {
  foundation::Version version;
  utsname names{};
  if (::uname(&names) != 0) return version;
  const auto numeric = platform::SystemFacts::NumericRelease(names.release);
  const auto dot = numeric.find('.');
  try {
    version.major = foundation::Version::ParsePart(numeric.substr(0, dot));
    if (dot != std::string::npos) {
      const auto rest = numeric.substr(dot + 1);
      version.minor = foundation::Version::ParsePart(rest.substr(0, rest.find('.')));
    }
  } catch (const std::exception& failure) {
    logger_.Warning(kAppCategory, "Unreadable platform version {0}: {1}", numeric, failure.what());
  }
  return version;
}

void AppEnvironment::OnActivated() { logger_.Trace(kAppCategory, "Activated"); }
void AppEnvironment::OnDeactivated() { logger_.Trace(kAppCategory, "Deactivated"); }
void AppEnvironment::OnStopped() { logger_.Trace(kAppCategory, "Stopped"); }
void AppEnvironment::OnAppearing() { logger_.Trace(kAppCategory, "Start page appearing"); }
void AppEnvironment::OnDisappearing() { logger_.Trace(kAppCategory, "Start page disappearing"); }

int64_t AppEnvironment::LogSize() { return ios_.LogSize(); }
void AppEnvironment::ClearLog() {
  logger_.InfoCategory(kAppCategory, "Clearing the stored log");
  ios_.ClearLog();
}
std::optional<std::string> AppEnvironment::ExportLog() { return ios_.ExportLog(); }

void AppEnvironment::OnEnteredBackground() {
  logger_.Trace(kAppCategory, "Entered the background");
  EnteredBackground.Raise();
}

void AppEnvironment::OpenUrl(const std::string& url) {
  {
    std::lock_guard lock(urlLock_);
    lastUrl_ = url;
  }
  UrlOpened.Raise(url);
  UrlOpenedSignal.Raise();
}

std::optional<std::string> AppEnvironment::TakeOpenedUrl(bool clear) {
  std::lock_guard lock(urlLock_);
  auto url = lastUrl_;
  if (clear) lastUrl_.reset();
  return url;
}

std::optional<std::string> AppEnvironment::LastOpenedUrl() const {
  std::lock_guard lock(urlLock_);
  return lastUrl_;
}

}  // namespace tarvex::app
