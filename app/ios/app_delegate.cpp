#include "app/ios/app_delegate.h"

#include <algorithm>
#include <exception>

#include "app/ios/app_log.h"
#include "app/ios/app_service_hub.h"

namespace tarvex::app {

AppDelegate::AppDelegate(std::function<std::shared_ptr<AppEnvironment>()> environment)
    : environment_(environment ? std::move(environment) : [] { return AppServiceHub::Instance().Environment(); }),
      logger_(foundation::LogSource::For(AppLog(), this)) {}

void AppDelegate::DidEnterBackground() { environment_()->OnEnteredBackground(); }

std::string AppDelegate::LoggedUrl(std::string_view url) {
  const size_t end = url.find_first_of("?#");
  std::string_view kept = url.substr(0, end);
  std::string logged;
  // user:password@ sits between "//" and the end of the authority.
  if (const size_t slashes = kept.find("//"); slashes != std::string_view::npos) {
    const size_t start = slashes + 2;
    const size_t authorityEnd = std::min(kept.find('/', start), kept.size());
    const size_t at = kept.substr(0, authorityEnd).rfind('@');
    if (at != std::string_view::npos && at >= start) {
      logged = std::string(kept.substr(0, start)) + std::string(kept.substr(at + 1));
    }
  }
  if (logged.empty()) logged = std::string(kept);
  if (end != std::string_view::npos) logged += "?...";
  return logged;
}

bool AppDelegate::OpenUrl(const std::optional<std::string>& url) {
  try {
    logger_.Trace(kAppCategory, "Open URL {0}", url ? LoggedUrl(*url) : std::string(kNoUrl));
    if (url) environment_()->OpenUrl(*url);
    return true;
  } catch (const std::exception& failure) {
    logger_.Warning(kAppCategory, "Opening the URL failed: {0}", failure.what());
    return false;
  }
}

}  // namespace tarvex::app
