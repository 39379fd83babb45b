#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/ui/broadcast_status_monitor_interface.h"
#include "app/ui/launch_target.h"
#include "app/ui/platform_check.h"
#include "foundation/common/event.h"
#include "foundation/logging/log_source.h"
#include "platform/ui/navigation.h"

namespace tarvex::settings {
class HostSettings;
}

namespace tarvex::app {

class App;

// What the start page shows; the view layer draws exactly this and nothing else.
struct StartSharingView {
  std::string Title;
  std::string StoreText;
  std::string HostTitle;
  std::string HostAddress;
  std::string StatusText;
  std::string DetailText;
  bool DetailVisible = false;
  std::string ShareCaption;
  bool ShareEnabled = true;
  bool ShareVisible = true;
  bool NoticeVisible = false;
  bool ToolbarEnabled = true;
  // Landscape collapses the logo row and hides the logo and both separators.
  bool Landscape = false;
};

// The app's navigation root: shows the preferred host entry and the broadcast status, and starts or stops
// the broadcast through the launcher. Plain logic over StartSharingView; all of it runs on the UI thread.
// It reaches the shared objects through its App.
class StartSharingPage {
 public:
  // Answers the start mode on every use; empty means PlatformCheck over the app's device and environment.
  using ModeSource = std::function<StartMode()>;

  StartSharingPage(App& app, std::shared_ptr<IBroadcastLauncher> launcher, platform::Navigation* navigation,
                   ModeSource modes = {});
  ~StartSharingPage();
  StartSharingPage(const StartSharingPage&) = delete;
  StartSharingPage& operator=(const StartSharingPage&) = delete;

  const StartSharingView& View() const { return view_; }
  // Raised after every operation that may have changed View().
  foundation::Event<> Changed;

  void OnAppearing();
  void OnDisappearing();
  void ApplySize(double width, double height);
  void OnAppStopped();
  void OnMenuClicked();
  void OnShareClicked();

  void ApplyStatus(const foundation::BroadcastStatus& status);
  void ToggleSharing();
  void ShowEndpoint();
  void ShowRequestPending();
  void ReloadEndpoint();

  const std::shared_ptr<settings::HostSettings>& Endpoint() const { return endpoint_; }
  bool IsBroadcasting() const { return isBroadcasting_; }
  bool ViewerSeen() const { return viewerSeen_; }
  bool AutoStartPending() const { return autoStartPending_; }
  bool StatusFrozen() const { return statusFrozen_; }

 private:
  StartMode Mode() const;
  bool PlatformHolds() const { return Mode() != StartMode::Unsupported; }
  void SetStatusText(const std::string& text, int mode);
  void SetBroadcasting(bool on);
  void SetShareButton(bool enabled, const std::string& caption);
  void UpdateShareButton(const foundation::BroadcastStatus* status);
  void MarkStarting();
  void MarkStopped();
  void ShowStopCaption();
  void PrepareButton();
  void ApplySupport();
  void ApplyOrientation();
  bool HostDiffers(const foundation::BroadcastStatus& status) const;
  void StartSharingCore();
  void StopSharingCore();
  void Tap();

  App& app_;
  std::shared_ptr<IBroadcastLauncher> launcher_;
  platform::Navigation* navigation_;
  ModeSource modes_;
  foundation::LogSource logger_;
  StartSharingView view_;
  std::shared_ptr<settings::HostSettings> endpoint_;
  double lastWidth_ = 0;
  double lastHeight_ = 0;
  bool isBroadcasting_ = false;
  bool viewerSeen_ = false;
  bool autoStartPending_ = false;
  bool statusFrozen_ = false;
  foundation::EventToken statusToken_;
};

}  // namespace tarvex::app
