#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/ui/broadcast_status_monitor_interface.h"
#include "app/ui/launch_target.h"
#include "app/ui/link_result.h"
#include "app/ui/platform_check.h"
#include "app/ui/user_prompt.h"
#include "foundation/common/event.h"
#include "foundation/logging/log_source.h"
#include "foundation/shared/bundle_settings.h"
#include "platform/mainthread/main_dispatcher.h"
#include "platform/ui/alert.h"
#include "platform/ui/navigation.h"

namespace tarvex::settings {
class HostSettings;
class SettingsController;
}

namespace tarvex::app {

class App;
class StatusHub;

// A configuration document read and checked, not yet applied: what an import would change.
struct PreparedConfiguration {
  std::shared_ptr<settings::SettingsController> Loaded;
  // Where it came from, as the user's question names it.
  std::string Source;
};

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

  // What the page needs for start requests: the hub that resolves their links (null: one over the real
  // fetcher), the alert for its questions and the UI thread's dispatcher (without them every question is
  // answered no and reports are handled on the raising thread).
  struct RequestServices {
    std::shared_ptr<StatusHub> hub;
    std::shared_ptr<platform::Alert> alert;
    std::shared_ptr<platform::MainDispatcher> dispatcher;
  };
  void SetRequestServices(RequestServices services);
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

  // --- Start requests (start_request_import.cpp) ---------------------------------------------------------
  // The pending start request and the opened URL go to the hub; true when a run was started. A request
  // that only clears settings is applied after the user's yes.
  bool CheckPendingRequest();
  void OnRequestSignal();
  void OnRequestReset();
  std::shared_ptr<foundation::BundleSettings> TakePendingRequest();
  // The hub's report; the processing is posted to the UI thread.
  void OnRequestCompleted(const ResolutionReport& report);
  // Imports what the report resolved, each configuration only after it parsed and the user said yes.
  // `done` runs when every question is answered and the imports are made.
  void ProcessRequestAsync(std::shared_ptr<foundation::BundleSettings> record, std::optional<LinkResult> firstResult,
                           std::optional<LinkResult> secondResult, std::optional<std::string> url,
                           std::optional<LinkResult> urlResult, std::function<void()> done = {});
  // Clears what the request's flags ask for (no save).
  void ApplyRequestOptions(const foundation::BundleSettings& record);
  // Reads and checks a configuration document; throws with the document's fault.
  static PreparedConfiguration PrepareConfiguration(const std::string& data, std::string source);
  // In one step: clears what the options ask for, puts the entries at the front, merges the properties and
  // saves. On failure nothing is left changed; the failure is returned.
  std::exception_ptr ImportConfiguration(const PreparedConfiguration& configuration,
                                         const foundation::BundleSettings* options);
  // The question that names the source and every change.
  static std::string DescribeImport(const PreparedConfiguration* configuration,
                                    const foundation::BundleSettings* options);
  // The page's IUserPrompt, handed to the hub.
  const std::shared_ptr<IUserPrompt>& Prompter() const;
  StatusHub& Hub();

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
  void Tap(LaunchIntent intent);
  void OnLaunchProblem(const LaunchProblem& problem);
  bool BusyPlatform() const;
  void ShowAlert(const std::string& title, const std::string& message, std::function<void()> then);
  void Ask(const std::string& title, const std::string& message, const std::string& accept,
           const std::string& cancel, std::function<void(bool)> answer);
  void Post(std::function<void(StartSharingPage&)> step);
  void SubscribeRequests();
  void UnsubscribeRequests();
  void SaveInfoRecord(const foundation::BundleSettings* record);
  // Saves the record with its outcome and marks its request answered, so it is not asked again.
  void SaveAnsweredRecord(const foundation::BundleSettings& record);

  struct PromptLink;
  void InitRequests();
  void ReleaseRequests();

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
  foundation::EventToken problemToken_;
  RequestServices requests_;
  std::shared_ptr<PromptLink> promptLink_;
  std::shared_ptr<IUserPrompt> prompter_;
  foundation::EventToken completedToken_;
  foundation::EventToken signalToken_;
  foundation::EventToken resetToken_;
};

}  // namespace tarvex::app
