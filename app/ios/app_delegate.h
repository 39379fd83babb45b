#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ios/app_environment.h"
#include "foundation/logging/log_source.h"

namespace tarvex::app {

// What the platform's application loop calls: entering the background and opening a URL, both forwarded
// to the environment of the app's service hub. Called on the UI thread.
class AppDelegate {
 public:
  static constexpr const char* kNoUrl = "(no URL)";

  // Empty: the hub's environment.
  explicit AppDelegate(std::function<std::shared_ptr<AppEnvironment>()> environment = {});

  void DidEnterBackground();
  // Hands the URL's text to the environment and answers true, also for no URL (then nothing is handed on);
  // a failure on the way is logged as a warning and answers false.
  bool OpenUrl(const std::optional<std::string>& url);

  // The URL as the log shows it: without its query, fragment and user information, which may carry the
  // start request's values and secrets.
  static std::string LoggedUrl(std::string_view url);

 private:
  std::function<std::shared_ptr<AppEnvironment>()> environment_;
  foundation::LogSource logger_;
};

}  // namespace tarvex::app
