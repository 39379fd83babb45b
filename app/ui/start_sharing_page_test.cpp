/*
 * Drives the start page through an App built on recording fakes and checks what the page shows and
 * what it asks of its launcher, monitor and navigation. A test queues hosts with AddHost, gets an
 * appeared page from MakePage, feeds it statuses directly or through the fake monitor, and reads
 * View() afterwards. The host session and the settings controller are process-wide, so the fixture
 * resets them around each test, and tests that build several pages reset them again for each one.
 */
#include "app/ui/start_sharing_page.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/testing/fake_app_parts.h"
#include "app/ui/app.h"
#include "app/ui/start_sharing_texts.h"
#include "app/ui/ui_texts.h"
#include "host/core/host_session.h"
#include "settings/host_settings.h"
#include "settings/settings_controller.h"

namespace tarvex::app {
namespace {

namespace texts = start_sharing_texts;
// Expected words are looked up by key, so a changed wording does not break the expectations.
std::string T(UiTexts::Key key) { return UiTexts::Text(key); }
using foundation::BroadcastStatus;

// State 1 is built from an exception instead of a number, which gives the error text "camera
// gone"; the serving argument has no effect there. For other states the host-running flag is
// touched only when serving is false.
BroadcastStatus StatusOf(int32_t state, bool serving = true) {
  if (state == 1) return BroadcastStatus(std::make_exception_ptr(std::runtime_error("camera gone")));
  BroadcastStatus status;
  status.SetState(state, 1);
  if (!serving) status.SetIsHostRunning(false);
  return status;
}

class StartSharingPageTest : public ::testing::Test {
 protected:
  StartSharingPageTest() {
    host::HostSession::ResetForTesting();
    settings::SettingsController::ResetInstance();
  }
  ~StartSharingPageTest() override {
    // The page pointer goes first because it refers to a page created by the app. The app is then
    // torn down while the singletons it used still stand, and only after that are they reset.
    page_ = nullptr;
    app_.reset();
    host::HostSession::ResetForTesting();
    settings::SettingsController::ResetInstance();
  }

  // Entries join the controller once the app has started (its start applies the initial settings preset),
  // as a loaded document's entries do.
  void AddHost(const std::string& address, const std::string& scheme, int32_t port) {
    // Before the app exists the host is only queued; MakePage replays the queue through this same
    // method once app_ is set, which then takes the branch below.
    if (!app_) {
      hosts_.push_back({address, scheme, port});
      return;
    }
    settings::SettingsController::Instance()->AddHostEntry("test", scheme, port, address, 0, -1);
  }

  StartSharingPage& MakePage(StartMode mode = StartMode::Picker) {
    mode_ = mode;
    app_ = std::make_unique<App>(services_);
    // The exchange empties the queue as it is read, so a second MakePage in the same test does not
    // add these hosts again.
    for (const auto& host : std::exchange(hosts_, {})) AddHost(host.address, host.scheme, host.port);
    // The mode is handed over as a callback that reads mode_ when called, so mode_ has to be set
    // before the app and the page are made.
    page_ = &app_->CreateWindow(launcher_, &navigation_, [this] { return mode_; });
    page_->OnAppearing();
    return *page_;
  }

  // Shared with the app, so that a test can look at the recorded calls and raise events from
  // outside the page.
  std::shared_ptr<testing::FixedHostServices> services_ = std::make_shared<testing::FixedHostServices>();
  std::shared_ptr<testing::RecordingLauncher> launcher_ = std::make_shared<testing::RecordingLauncher>();
  // Passed to the window by address, so it has to outlive app_.
  testing::RecordingNavigation navigation_;
  StartMode mode_ = StartMode::Picker;
  std::unique_ptr<App> app_;
  // Not owned; it dangles once app_ is reset or replaced, so a test must take the new reference
  // from MakePage.
  StartSharingPage* page_ = nullptr;
  struct PendingHost {
    std::string address;
    std::string scheme;
    int32_t port;
  };
  std::vector<PendingHost> hosts_;
};

// One row of the state table: the status to apply and whether a viewer was seen before it,
// followed by what the page must show afterwards.
struct StatusCase {
  int32_t state;
  bool serving;
  bool viewerSeenBefore;
  UiTexts::Key statusText;
  bool detailVisible;
  bool viewerSeenAfter;
  bool broadcasting;
  bool shareEnabled;
};

// The remembered viewer decides the text in several states: state 7 shows kWaiting without one and
// kViewer with one. Being in a broadcast and being able to tap are separate: states 4 and 12 count
// as broadcasting but disable the button, while 5 to 11 leave it enabled.
TEST_F(StartSharingPageTest, ApplyStatusOverEveryState) {
  const StatusCase cases[] = {
      {0, true, false, UiTexts::kIdle, false, false, false, true},
      {1, true, true, UiTexts::kErrorHeading, true, true, false, true},
      {2, true, true, UiTexts::kIdle, false, true, false, true},
      {3, true, true, UiTexts::kIdle, false, false, false, true},
      {4, true, false, UiTexts::kStarting, false, false, true, false},
      {5, true, true, UiTexts::kStarting, false, false, true, true},
      {6, true, false, UiTexts::kStarting, false, false, true, true},
      {6, true, true, UiTexts::kViewer, false, true, true, true},
      {7, true, false, UiTexts::kWaiting, false, false, true, true},
      {7, true, true, UiTexts::kViewer, false, true, true, true},
      {8, true, false, UiTexts::kViewer, false, true, true, true},
      {9, true, true, UiTexts::kWaiting, false, false, true, true},
      {9, false, true, UiTexts::kIdle, false, false, true, true},
      {10, true, false, UiTexts::kStopping, false, false, true, true},
      {10, true, true, UiTexts::kViewer, false, true, true, true},
      {11, true, false, UiTexts::kIdle, false, false, true, true},
      {11, true, true, UiTexts::kViewer, false, true, true, true},
      {12, true, false, UiTexts::kIdle, false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << c.state << " serving " << c.serving << " seen "
                                      << c.viewerSeenBefore);
    host::HostSession::ResetForTesting();
    settings::SettingsController::ResetInstance();
    AddHost("10.0.0.7", "tcp", 5900);
    auto& page = MakePage();
    // State 8 makes the page remember a viewer and state 3 makes it forget, which brings about the
    // row's starting point through the public path. The assertion after it stops the test if that
    // did not work, as the later expectations rest on it.
    page.ApplyStatus(c.viewerSeenBefore ? StatusOf(8) : StatusOf(3));
    ASSERT_EQ(page.ViewerSeen(), c.viewerSeenBefore);
    page.ApplyStatus(StatusOf(c.state, c.serving));
    EXPECT_EQ(page.View().StatusText, T(c.statusText));
    EXPECT_EQ(page.View().DetailVisible, c.detailVisible);
    EXPECT_EQ(page.ViewerSeen(), c.viewerSeenAfter);
    EXPECT_EQ(page.IsBroadcasting(), c.broadcasting);
    EXPECT_EQ(page.View().ShareEnabled, c.shareEnabled);
    // The caption and the toolbar have no columns of their own, because both follow from
    // broadcasting: while it is true the button offers to stop and the toolbar is off.
    EXPECT_EQ(page.View().ShareCaption, T(c.broadcasting ? UiTexts::kStopCaption : UiTexts::kStartCaption));
    EXPECT_EQ(page.View().ToolbarEnabled, !c.broadcasting);
    if (c.state == 1) EXPECT_EQ(page.View().DetailText, std::string(T(UiTexts::kErrorPrefix)) + "camera gone");
  }
}

// State 7 is the probe here, as its text depends only on the remembered viewer. Before each way of
// forgetting (state 9, state 3, a stopped window) state 8 is applied, so that kWaiting can't be
// left over from an earlier step.
TEST_F(StartSharingPageTest, ViewerSeenCarriesOverUntilAStopOrADisconnect) {
  AddHost("10.0.0.7", "tcp", 5900);
  auto& page = MakePage();
  page.ApplyStatus(StatusOf(8));
  page.ApplyStatus(StatusOf(7));
  EXPECT_EQ(page.View().StatusText, T(UiTexts::kViewer));
  page.ApplyStatus(StatusOf(9));
  page.ApplyStatus(StatusOf(7));
  EXPECT_EQ(page.View().StatusText, T(UiTexts::kWaiting));
  page.ApplyStatus(StatusOf(8));
  page.ApplyStatus(StatusOf(3));
  page.ApplyStatus(StatusOf(7));
  EXPECT_EQ(page.View().StatusText, T(UiTexts::kWaiting));
  page.ApplyStatus(StatusOf(8));
  // This reaches the page through the app and not through a status, yet must clear the remembered
  // viewer as well.
  app_->OnWindowStopped();
  page.ApplyStatus(StatusOf(7));
  EXPECT_EQ(page.View().StatusText, T(UiTexts::kWaiting));
}

// No host is added, so even states that enable the button in the table above, such as 0 or 7, must
// leave it disabled.
TEST_F(StartSharingPageTest, WithoutAHostTheShareButtonStaysDisabledInEveryState) {
  auto& page = MakePage();
  EXPECT_EQ(page.View().HostTitle, T(UiTexts::kNoHost));
  EXPECT_EQ(page.View().HostAddress, "");
  EXPECT_FALSE(page.View().ShareEnabled);
  for (int32_t state = 0; state <= 12; ++state) {
    page.ApplyStatus(StatusOf(state));
    EXPECT_FALSE(page.View().ShareEnabled) << state;
  }
}

TEST_F(StartSharingPageTest, ShowEndpointNamesAddressSchemeAndPort) {
  // The address column is the expected HostAddress text, which holds scheme and port; the host's
  // own address appears as the title. Port 0 drops the separator too, giving "tcp" and not
  // "tcp:0".
  struct Case {
    int32_t port;
    const char* address;
  } cases[] = {{5900, "tcp:5900"}, {0, "tcp"}};
  for (const auto& c : cases) {
    // Without a fresh controller the entry of the row before would still be listed beside the new
    // one.
    host::HostSession::ResetForTesting();
    settings::SettingsController::ResetInstance();
    AddHost("viewer.example", "tcp", c.port);
    auto& page = MakePage();
    EXPECT_EQ(page.View().HostTitle, "viewer.example");
    EXPECT_EQ(page.View().HostAddress, c.address);
    EXPECT_TRUE(page.View().ShareEnabled);
  }
}

TEST_F(StartSharingPageTest, ManualModeIgnoresAStatusOfAnotherHost) {
  AddHost("10.0.0.7", "tcp", 5900);
  auto& page = MakePage(StartMode::Manual);
  EXPECT_FALSE(page.View().ShareVisible);
  EXPECT_TRUE(page.View().NoticeVisible);
  // The last three rows each differ from the added host in one part only, so each proves that this
  // part is compared.
  struct Case {
    const char* address;
    const char* scheme;
    int32_t port;
    UiTexts::Key text;
  } cases[] = {
      {"10.0.0.7", "tcp", 5900, UiTexts::kViewer},  // same host: applied
      {"10.0.0.8", "tcp", 5900, UiTexts::kIdle},
      {"10.0.0.7", "tls", 5900, UiTexts::kIdle},
      {"10.0.0.7", "tcp", 5901, UiTexts::kIdle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.address << " " << c.scheme << " " << c.port);
    // The first row leaves a viewer on the page; going back to state 3 lets an ignored status show
    // up as kIdle in the rows after it.
    page.ApplyStatus(StatusOf(3));
    auto status = StatusOf(8);
    status.SetInfo(c.address, c.scheme, c.port);
    page.ApplyStatus(status);
    EXPECT_EQ(page.View().StatusText, T(c.text));
    EXPECT_EQ(page.ViewerSeen(), c.text == UiTexts::kViewer);
  }
}

TEST_F(StartSharingPageTest, ShareTapsTheLauncherWithTheShownHostAndTellsTheMonitor) {
  AddHost("10.0.0.7", "tls", 443);
  auto& page = MakePage();
  page.OnShareClicked();
  // An assertion and not an expectation, since the lines below index the first tap.
  ASSERT_EQ(launcher_->taps.size(), 1u);
  EXPECT_EQ(launcher_->taps[0].Address, "10.0.0.7");
  EXPECT_EQ(launcher_->taps[0].Scheme, "tls");
  EXPECT_EQ(launcher_->taps[0].Port, 443);
  page.ApplyStatus(StatusOf(7));
  page.OnShareClicked();
  EXPECT_EQ(launcher_->taps.size(), 2u);
  // What the page asks for follows the published status, not what the launcher itself started.
  EXPECT_EQ(launcher_->intents, (std::vector<LaunchIntent>{LaunchIntent::kStart, LaunchIntent::kStop}));
  // The first entry comes from OnAppearing inside MakePage, the other two from one tap each.
  EXPECT_EQ(services_->monitor->calls,
            (std::vector<std::string>{"start", "before-start", "before-stop"}));
}

// A start that could not begin is shown as a broadcast's error is; a broadcast that already runs is shown and
// the button offers to stop it.
TEST_F(StartSharingPageTest, TheLaunchersProblemsAreShown) {
  // The next column is the intent of a second tap, made after the problem was raised. With
  // kAlreadyRunning it is kStop, although the last applied status was state 3.
  struct Case {
    StartMode mode;
    LaunchProblem problem;
    std::string caption;
    LaunchIntent next;
  } cases[] = {
      {StartMode::Picker, {LaunchProblem::Kind::kStartFailed, "no extension"}, T(UiTexts::kStartCaption),
       LaunchIntent::kStart},
      {StartMode::Unsupported, {LaunchProblem::Kind::kStartFailed, "no extension"}, T(UiTexts::kStartCaption),
       LaunchIntent::kStart},
      {StartMode::Picker, {LaunchProblem::Kind::kAlreadyRunning, "runs"}, T(UiTexts::kStopCaption),
       LaunchIntent::kStop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem.Message);
    page_ = nullptr;
    // Dropping the old app first makes AddHost queue again, so the entry is added after the next
    // app has started.
    app_.reset();
    host::HostSession::ResetForTesting();
    settings::SettingsController::ResetInstance();
    launcher_->intents.clear();
    AddHost("10.0.0.7", "tcp", 5900);
    auto& page = MakePage(c.mode);
    page.ApplyStatus(StatusOf(3));
    page.OnShareClicked();
    int changes = 0;
    // Subscribed after the tap, so only changes caused by the problem are counted.
    page.Changed.Subscribe([&] { ++changes; });
    launcher_->Problem.Raise(c.problem);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(page.View().StatusText, T(UiTexts::kErrorHeading));
    EXPECT_TRUE(page.View().DetailVisible);
    EXPECT_EQ(page.View().DetailText, c.problem.Message);
    EXPECT_TRUE(page.View().ShareEnabled);
    EXPECT_EQ(page.View().ShareCaption, c.caption);
    page.OnShareClicked();
    EXPECT_EQ(launcher_->intents.back(), c.next);
  }
  // A page that has gone hears nothing more.
  page_ = nullptr;
  app_.reset();
  // There is nothing to compare here: the launcher outlives the page, and the raise must simply
  // get through without reaching it.
  launcher_->Problem.Raise({LaunchProblem::Kind::kStartFailed, "late"});
}

// State 3 would turn the text to kIdle if the page still listened, so the unchanged kViewer shows
// that disappearing ended the subscription.
TEST_F(StartSharingPageTest, AppearingSubscribesAndStartsDisappearingStopsAndUnsubscribes) {
  AddHost("10.0.0.7", "tcp", 5900);
  auto& page = MakePage();
  services_->monitor->Raise(StatusOf(8));
  EXPECT_EQ(page.View().StatusText, T(UiTexts::kViewer));
  page.OnDisappearing();
  services_->monitor->Raise(StatusOf(3));
  EXPECT_EQ(page.View().StatusText, T(UiTexts::kViewer));
  EXPECT_EQ(services_->monitor->calls, (std::vector<std::string>{"start", "stop"}));
  EXPECT_EQ(services_->environment->calls, (std::vector<std::string>{"appearing", "disappearing"}));
}

// The same error is followed by state 7 in both modes. In Picker mode the page moves on to
// kWaiting, in Unsupported mode it keeps the error heading.
TEST_F(StartSharingPageTest, ErrorFreezesTheStatusOnlyWhereThePlatformCheckFails) {
  for (StartMode mode : {StartMode::Picker, StartMode::Unsupported}) {
    host::HostSession::ResetForTesting();
    settings::SettingsController::ResetInstance();
    AddHost("10.0.0.7", "tcp", 5900);
    auto& page = MakePage(mode);
    page.ApplyStatus(StatusOf(1));
    page.ApplyStatus(StatusOf(7));
    const bool frozen = mode == StartMode::Unsupported;
    EXPECT_EQ(page.StatusFrozen(), frozen);
    EXPECT_EQ(page.View().StatusText, frozen ? T(UiTexts::kErrorHeading) : T(UiTexts::kWaiting));
    // In Picker mode state 7 has left the page broadcasting, and a tap would then ask for a stop;
    // state 3 makes the tap a start in both modes.
    page.ApplyStatus(StatusOf(3));
    page.OnShareClicked();  // a new start clears the freeze
    page.ApplyStatus(StatusOf(7));
    EXPECT_EQ(page.View().StatusText, T(UiTexts::kWaiting));
  }
}

// Landscape needs a width strictly above the height: 500x500 is still portrait, 501x500 is not.
TEST_F(StartSharingPageTest, OrientationFollowsTheLastSize) {
  auto& page = MakePage();
  struct Case {
    double width, height;
    bool landscape;
  } cases[] = {{400, 800, false}, {800, 400, true}, {500, 500, false}, {501, 500, true}};
  for (const auto& c : cases) {
    page.ApplySize(c.width, c.height);
    EXPECT_EQ(page.View().Landscape, c.landscape) << c.width << "x" << c.height;
  }
}

// Comparing the whole list also catches a second push from a single tap.
TEST_F(StartSharingPageTest, MenuButtonPushesTheMenu) {
  auto& page = MakePage();
  page.OnMenuClicked();
  EXPECT_EQ(navigation_.pushed, (std::vector<std::string>{texts::kMenuPage}));
}

}  // namespace
}  // namespace tarvex::app
