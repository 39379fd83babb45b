/*
 * Turns broadcast statuses, launch problems and the preferred host entry into the fields of a
 * StartSharingView, and turns share presses into launcher taps. A press goes through ToggleSharing
 * to Tap, and its outcome comes back through ApplyStatus or OnLaunchProblem, which rewrite the
 * view and raise Changed. The start mode is asked again at each decision and gates most button
 * changes, so the same status can leave different views in different modes. The flags
 * isBroadcasting_, viewerSeen_ and statusFrozen_ carry state from one status to the next. Statuses
 * arrive between OnAppearing and OnDisappearing, which pair the monitor's subscription with its
 * start and stop.
 */
#include "app/ui/start_sharing_page.h"

#include <exception>

#include "app/ui/app.h"
#include "app/ui/start_sharing_texts.h"
#include "app/ui/ui_texts.h"
#include "app/ui/ui_log.h"
#include "host/core/shared_store.h"
#include "settings/host_settings.h"
#include "settings/settings_controller.h"

namespace tarvex::app {

namespace texts = start_sharing_texts;

StartSharingPage::StartSharingPage(App& app, std::shared_ptr<IBroadcastLauncher> launcher,
                                   platform::Navigation* navigation, ModeSource modes)
    : app_(app),
      launcher_(std::move(launcher)),
      navigation_(navigation),
      modes_(std::move(modes)),
      logger_(foundation::LogSource::For(UiLog(), this)) {
  view_.Title = UiTexts::Text(UiTexts::kTitle);
  view_.StoreText.clear();
  view_.HostTitle = UiTexts::Text(UiTexts::kNoHost);
  view_.StatusText = UiTexts::Text(UiTexts::kIdle);
  view_.ShareCaption = UiTexts::Text(UiTexts::kStartCaption);
  ApplySupport();
  isBroadcasting_ = false;
  InitRequests();
  if (launcher_) {
    // The handler captures this, so the token is kept for the destructor to unsubscribe before the
    // page is gone.
    problemToken_ = launcher_->Problem.Subscribe([this](const LaunchProblem& problem) { OnLaunchProblem(problem); });
  }
}

StartSharingPage::~StartSharingPage() {
  if (launcher_ && problemToken_) launcher_->Problem.Unsubscribe(problemToken_);
  ReleaseRequests();
  // The token is still set here when the page is destroyed without a preceding OnDisappearing.
  if (statusToken_ && app_.StatusMonitor()) app_.StatusMonitor()->StatusChanged().Unsubscribe(statusToken_);
}

StartMode StartSharingPage::Mode() const {
  if (modes_) return modes_();
  // Without an environment the check runs against a default-constructed version.
  const auto version = app_.Environment() ? app_.Environment()->PlatformVersion() : foundation::Version{};
  return PlatformCheck::ModeFor(app_.Device(), version);
}

void StartSharingPage::OnAppearing() {
  logger_.Trace(kUiCategory, "Appearing");
  // Runs before the endpoint is shown, because UpdateShareButton must be able to disable the
  // button again when there is no entry.
  PrepareButton();
  SubscribeRequests();
  // A request handed to the hub shows its own pending state; the stored entry comes back after its report.
  if (!CheckPendingRequest()) ShowEndpoint();
  if (app_.Environment()) app_.Environment()->OnAppearing();
  view_.StoreText = host::SharedStore::EnvironmentVersion().ToString();
  auto& monitor = *app_.StatusMonitor();
  // A second appearance without a disappearance in between keeps the one subscription, so a status
  // is not handled twice.
  if (!statusToken_) {
    statusToken_ = monitor.StatusChanged().Subscribe(
        [this](IBroadcastStatusMonitor&, const BroadcastStatusEventArgs& args) { ApplyStatus(args.Status); });
  }
  // Started after subscribing, so a status raised during the start still reaches ApplyStatus.
  monitor.Start();
  Changed.Raise();
}

void StartSharingPage::OnDisappearing() {
  logger_.Trace(kUiCategory, "Disappearing");
  UnsubscribeRequests();
  if (app_.Environment()) app_.Environment()->OnDisappearing();
  auto& monitor = *app_.StatusMonitor();
  monitor.Stop();
  monitor.StatusChanged().Unsubscribe(statusToken_);
  // Clearing the token lets the next OnAppearing subscribe again and keeps the destructor from
  // unsubscribing a second time.
  statusToken_ = {};
}

void StartSharingPage::ApplySize(double width, double height) {
  if (width == lastWidth_ && height == lastHeight_) return;
  lastWidth_ = width;
  lastHeight_ = height;
  ApplyOrientation();
  Changed.Raise();
}

void StartSharingPage::OnAppStopped() {
  logger_.Trace(kUiCategory, "The app went to the background");
  // States 6, 7, 10 and 11 then show their own text again until another state 8 arrives.
  viewerSeen_ = false;
}

void StartSharingPage::OnMenuClicked() {
  if (navigation_) navigation_->Push(texts::kMenuPage);
}

void StartSharingPage::OnShareClicked() {
  logger_.Trace(kUiCategory, "Share pressed");
  ToggleSharing();
  Changed.Raise();
}

void StartSharingPage::ToggleSharing() {
  logger_.Trace(kUiCategory, "Toggle sharing");
  if (isBroadcasting_) {
    logger_.Trace(kUiCategory, "Stopping the broadcast");
    // The empty caption leaves the current one in place; only the enabled flag changes.
    if (!PlatformHolds()) SetShareButton(false, {});
    StopSharingCore();
  } else {
    logger_.Trace(kUiCategory, "Starting the broadcast");
    // Lifts the hold a previous error put on the status text; otherwise SetStatusText would drop
    // the texts of the new start.
    statusFrozen_ = false;
    // Comes before the tap so that a launch problem raised during it has the last word: its
    // MarkStopped would otherwise be overwritten.
    MarkStarting();
    StartSharingCore();
  }
}

void StartSharingPage::StartSharingCore() {
  app_.StatusMonitor()->BeforeStart(true);
  Tap(LaunchIntent::kStart);
}

void StartSharingPage::StopSharingCore() {
  app_.StatusMonitor()->BeforeStop();
  Tap(LaunchIntent::kStop);
}

void StartSharingPage::Tap(LaunchIntent intent) {
  if (!launcher_) return;
  LaunchTarget target;
  // With no endpoint the launcher still gets the tap, with a default-constructed target.
  if (endpoint_) target = LaunchTarget{endpoint_->Text1(), endpoint_->Host(), endpoint_->Port()};
  launcher_->Tap(target, intent);
}

void StartSharingPage::OnLaunchProblem(const LaunchProblem& problem) {
  logger_.Warning(kUiCategory, "Share: {0}", problem.Message);
  // Shown as a broadcast's own error is; a new status replaces it.
  statusFrozen_ = false;
  SetStatusText(problem.Message, 1);
  if (problem.What == LaunchProblem::Kind::kAlreadyRunning) {
    // The broadcast that runs is the one the button offers to stop.
    SetBroadcasting(true);
  } else {
    MarkStopped();
  }
  Changed.Raise();
}

// A missing endpoint or a status without first info counts as no difference. Otherwise one
// mismatch in name, host or port is enough, and an absent second info is a mismatch too.
bool StartSharingPage::HostDiffers(const foundation::BroadcastStatus& status) const {
  if (!endpoint_ || !status.FirstInfo()) return false;
  return endpoint_->Text1() != *status.FirstInfo() || status.SecondInfo() != std::optional(endpoint_->Host()) ||
         endpoint_->Port() != status.InfoNumber();
}

void StartSharingPage::ApplyStatus(const foundation::BroadcastStatus& status) {
  const int32_t state = status.State();
  if (state == 1) {
    logger_.Error(kUiCategory, "Broadcast error: {0} (0x{1:X8})", status.ErrorMessage(),
                  static_cast<uint32_t>(status.ErrorResultCode()));
  } else {
    logger_.Trace(kUiCategory, "Broadcast state {0}", state);
  }
  // In manual mode a status for another host shows as idle, and the early return keeps its state
  // from touching viewerSeen_ or the text below.
  if (Mode() == StartMode::Manual && HostDiffers(status)) {
    SetStatusText(UiTexts::Text(UiTexts::kIdle), 0);
    MarkStopped();
    Changed.Raise();
    return;
  }
  switch (state) {
    case 0:
    case 12:
      SetStatusText(UiTexts::Text(UiTexts::kIdle), 0);
      break;
    case 1:
      SetStatusText(UiTexts::Text(UiTexts::kErrorPrefix) + status.ErrorMessage(), 1);
      // Set after the text is written, since the freeze blocks SetStatusText itself. Later
      // statuses still update the button but leave the error readable; a new start or a launch
      // problem lifts the freeze.
      if (!PlatformHolds()) statusFrozen_ = true;
      break;
    case 2:
      SetStatusText(UiTexts::Text(UiTexts::kIdle), 0);
      MarkStopped();
      break;
    case 3:
      SetStatusText(UiTexts::Text(UiTexts::kIdle), 0);
      MarkStopped();
      viewerSeen_ = false;
      break;
    case 4:
      SetStatusText(UiTexts::Text(UiTexts::kStarting), 0);
      break;
    case 5:
      SetStatusText(UiTexts::Text(UiTexts::kStarting), 0);
      ShowStopCaption();
      viewerSeen_ = false;
      break;
    case 6:
      // viewerSeen_ makes the viewer text stick: state 8 followed by 7 still shows kViewer, while
      // 8, 9, 7 ends on kWaiting because 9 clears the flag.
      SetStatusText(viewerSeen_ ? UiTexts::Text(UiTexts::kViewer) : UiTexts::Text(UiTexts::kStarting), 0);
      break;
    case 7:
      SetStatusText(viewerSeen_ ? UiTexts::Text(UiTexts::kViewer) : UiTexts::Text(UiTexts::kWaiting), 0);
      break;
    case 8:
      SetStatusText(UiTexts::Text(UiTexts::kViewer), 0);
      viewerSeen_ = true;
      break;
    case 9:
      SetStatusText(status.IsHostRunning() ? UiTexts::Text(UiTexts::kWaiting) : UiTexts::Text(UiTexts::kIdle), 0);
      viewerSeen_ = false;
      break;
    case 10:
      SetStatusText(viewerSeen_ ? UiTexts::Text(UiTexts::kViewer) : UiTexts::Text(UiTexts::kStopping), 0);
      break;
    case 11:
      SetStatusText(viewerSeen_ ? UiTexts::Text(UiTexts::kViewer) : UiTexts::Text(UiTexts::kIdle), 0);
      break;
    default:
      break;
  }
  const bool active = status.IsActive();
  // Picker mode reapplies the caption on every status, because PrepareButton puts up
  // kInitialCaption without changing isBroadcasting_; a comparison alone would then miss that the
  // caption is out of date.
  if (active != isBroadcasting_ || Mode() == StartMode::Picker) SetBroadcasting(active);
  // Must follow SetBroadcasting, which enables the button regardless of state; in state 4 this
  // call disables it again.
  UpdateShareButton(&status);
  Changed.Raise();
}

// Mode 1 puts the error heading in the status line and the text in the detail; mode 0 shows the
// text alone and clears the detail. Other values change nothing.
void StartSharingPage::SetStatusText(const std::string& text, int mode) {
  if (statusFrozen_) return;
  if (mode == 1) {
    view_.StatusText = UiTexts::Text(UiTexts::kErrorHeading);
    view_.DetailText = text;
    view_.DetailVisible = true;
  } else if (mode == 0) {
    view_.StatusText = text;
    view_.DetailText.clear();
    view_.DetailVisible = false;
  }
}

void StartSharingPage::SetBroadcasting(bool on) {
  // Manual mode returns before the flag is written, so isBroadcasting_ keeps its value as well as
  // the view.
  if (Mode() == StartMode::Manual) return;
  isBroadcasting_ = on;
  SetShareButton(true, on ? UiTexts::Text(UiTexts::kStopCaption) : UiTexts::Text(UiTexts::kStartCaption));
  view_.ToolbarEnabled = !on;
}

void StartSharingPage::SetShareButton(bool enabled, const std::string& caption) {
  if (Mode() == StartMode::Manual) return;
  view_.ShareEnabled = enabled;
  if (!caption.empty()) view_.ShareCaption = caption;
}

void StartSharingPage::UpdateShareButton(const foundation::BroadcastStatus* status) {
  if (Mode() == StartMode::Manual) return;
  if (!endpoint_) {
    view_.ShareEnabled = false;
    return;
  }
  const int32_t state = status ? status->State() : 0;
  // A null status counts as state 0, which enables the button. States 3 and 5 enable it, as does
  // 11; 4 and 12 disable it.
  view_.ShareEnabled = state < 4 || (state >= 5 && state < 12);
}

void StartSharingPage::MarkStarting() {
  // PlatformHolds is true for every mode but Unsupported, so this and the two methods below act in
  // that mode alone; elsewhere the button follows SetBroadcasting and UpdateShareButton.
  if (PlatformHolds()) return;
  isBroadcasting_ = true;
  SetShareButton(false, {});
  view_.ToolbarEnabled = false;
}

void StartSharingPage::MarkStopped() {
  if (PlatformHolds()) return;
  isBroadcasting_ = false;
  SetShareButton(true, UiTexts::Text(UiTexts::kStartCaption));
  view_.ToolbarEnabled = true;
}

void StartSharingPage::ShowStopCaption() {
  if (PlatformHolds()) return;
  SetShareButton(true, UiTexts::Text(UiTexts::kStopCaption));
}

void StartSharingPage::PrepareButton() {
  if (Mode() != StartMode::Picker) return;
  SetShareButton(true, UiTexts::Text(UiTexts::kInitialCaption));
  // Holds only until ShowEndpoint or a status runs UpdateShareButton, which disables the button if
  // there is no endpoint.
  view_.ShareEnabled = true;
}

void StartSharingPage::ApplySupport() {
  const bool manual = Mode() == StartMode::Manual;
  view_.ShareVisible = !manual;
  view_.NoticeVisible = manual;
}

// Equal sides count as portrait: 800 by 400 is landscape, 400 by 400 is not.
void StartSharingPage::ApplyOrientation() { view_.Landscape = lastWidth_ > lastHeight_; }

void StartSharingPage::ShowEndpoint() {
  endpoint_ = app_.SharedStore()->PreferredHostSettings(*settings::SettingsController::Instance());
  if (endpoint_) {
    view_.HostTitle = endpoint_->Text1();
    const auto scheme = endpoint_->Host();
    // Port 0 means no port to show, so the address is then the host alone.
    view_.HostAddress =
        endpoint_->Port() != 0 ? scheme + texts::kPortSeparator + std::to_string(endpoint_->Port()) : scheme;
  } else {
    view_.HostTitle = UiTexts::Text(UiTexts::kNoHost);
    view_.HostAddress.clear();
  }
  // No status is at hand here, so the button depends on the endpoint alone until the next status
  // arrives.
  UpdateShareButton(nullptr);
  Changed.Raise();
}

// Changes the view but not endpoint_, which keeps the entry loaded before; ReloadEndpoint brings
// the title, address and toolbar back.
void StartSharingPage::ShowRequestPending() {
  view_.HostTitle = UiTexts::Text(UiTexts::kRequestPending);
  view_.HostAddress.clear();
  view_.ToolbarEnabled = false;
  SetShareButton(false, {});
  Changed.Raise();
}

void StartSharingPage::ReloadEndpoint() {
  view_.ToolbarEnabled = true;
  ShowEndpoint();
}

}  // namespace tarvex::app
