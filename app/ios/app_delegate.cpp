#include "app/ios/app_delegate.h"

#include <exception>

#include "app/ios/app_log.h"
#include "app/ios/app_service_hub.h"

namespace tarvex::app {

AppDelegate::AppDelegate(std::function<std::shared_ptr<AppEnvironment>()> environment)
    : environment_(environment ? std::move(environment) : [] { return AppServiceHub::Instance().Environment(); }),
      logger_(foundation::LogSource::For(AppLog(), this)) {}

void AppDelegate::DidEnterBackground() { environment_()->OnEnteredBackground(); }

bool AppDelegate::OpenUrl(const std::optional<std::string>& url) {
  try {
    logger_.Trace(kAppCategory, "Open URL {0}", url ? *url : std::string(kNoUrl));
    if (url) environment_()->OpenUrl(*url);
    return true;
  } catch (const std::exception& failure) {
    logger_.Warning(kAppCategory, "Opening the URL failed: {0}", failure.what());
    return false;
  }
}

}  // namespace tarvex::app
