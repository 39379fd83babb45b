/*
 * Drives the real window over fake host services: Open builds an App and an AppWindow, and the
 * tests then find QML objects by name, call the page models or click, and compare texts, colours,
 * settings and recorded calls. Page changes and dialogs run in the event loop, so their results
 * are awaited with WaitFor instead of being read straight away. The host session, the settings
 * controller and the palette are process-wide, so the fixture resets them before and after a test.
 * Screenshots go to a build folder, where an external script checks them.
 */
#include "app/ui/qml/app_window.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QQmlContext>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>

#include "app/testing/fake_app_parts.h"
#include "app/ui/information_page.h"
#include "app/testing/page_fakes.h"
#include "app/ui/broadcast_launcher.h"
#include "app/ui/qml/page_models.h"
#include "app/ui/qml/start_page_model.h"
#include "app/ui/start_sharing_texts.h"
#include "app/ui/ui_texts.h"
#include "foundation/logging/log.h"
#include "foundation/platform/ios_platform_info.h"
#include "host/core/host_session.h"
#include "host/core/shared_store.h"
#include "platform/ui/qt_alert.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/settings_controller.h"

// fontconfig keeps its caches until the process ends; the application object is never destroyed here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace tarvex::app {
namespace {

namespace texts = start_sharing_texts;
std::string T(UiTexts::Key key) { return UiTexts::Text(key); }

QGuiApplication& Application() {
  // QGuiApplication keeps references to argc and argv for its whole life, so they are static and
  // not locals.
  static int argc = 1;
  static char name[] = "app_window_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: Qt's exit routines would run after the statics they use are gone.
  static auto* app = new QGuiApplication(argc, argv);
  // The style the program sets, whatever the environment names.
  static const bool styled = (QQuickStyle::setStyle("Basic"), true);
  (void)styled;
  return *app;
}

// Runs the event loop until the condition holds or five seconds have passed.
template <class Condition>
bool WaitFor(Condition condition) {
  // The condition is tested before the deadline, so one that turns true in the last round still
  // passes. One that holds at the start returns at once without running any events; callers that
  // need pending events handled call processEvents themselves.
  QDeadlineTimer deadline(5000);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Light and dark differ in which of the two roles is the bright one: dark has a #1F1F1F window
// with #F0F0F0 text, light has a #F0F0F0 window with #101010 text.
QPalette SystemPalette(bool dark) {
  QPalette palette;
  palette.setColor(QPalette::Window, dark ? QColor("#1F1F1F") : QColor("#F0F0F0"));
  palette.setColor(QPalette::WindowText, dark ? QColor("#F0F0F0") : QColor("#101010"));
  return palette;
}

// State 1 is built from an exception, so the status carries an error for the page to show. The
// other states are set by number.
foundation::BroadcastStatus StatusOf(int32_t state) {
  if (state == 1) {
    return foundation::BroadcastStatus(std::make_exception_ptr(std::runtime_error("The viewer refused the stream")));
  }
  foundation::BroadcastStatus status;
  status.SetState(state, 1);
  return status;
}

// The base of the window tests. Tests in one process share the singletons, so both the constructor
// and the destructor reset them: a test starts from a known state and leaves none behind.
class AppWindowTest : public ::testing::Test {
 protected:
  AppWindowTest() {
    // The application object has to exist before any window is made; the first test creates it and
    // later ones reuse it.
    Application();
    QGuiApplication::setPalette(SystemPalette(false));
    foundation::PlatformInfo::SetCurrent(std::make_shared<foundation::IosPlatformInfo>());
    host::HostSession::ResetForTesting();
    settings::SettingsController::ResetInstance();
  }
  ~AppWindowTest() override {
    // The window goes before the app: AppWindow holds a reference to App and calls
    // OnWindowDestroying on it from its destructor.
    window_.reset();
    app_.reset();
    QGuiApplication::setPalette(SystemPalette(false));
    host::HostSession::ResetForTesting();
    settings::SettingsController::ResetInstance();
  }

  // Builds the app and its window and returns once the window is on screen and idle. Open reads
  // probes_ and extension_ while it fills the options, so a test sets them before calling it;
  // setting them later has no effect on the window already made.
  void Open(bool withHost) {
    app_ = std::make_unique<App>(services_);
    // After the app's start, which applies the initial settings preset, as a loaded document's entries come.
    if (withHost) settings::SettingsController::Instance()->AddHostEntry("test", "tcp", 5900, "10.0.0.7", 0, -1);
    AppWindow::Options options;
    options.fonts = {{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "AppFont"}};
    // Without a launcher of the test's the window makes the real one over its own alert.
    if (!extension_.empty()) options.extension = extension_;
    else options.launcher = launcher_;
    options.probes = probes_;
    // Records the contexts handed over, so a test can check both how often the stack was prepared
    // and with what.
    options.prepareStack = [this](const std::any& context) { prepared_.push_back(context); };
    options.share = share_;
    window_ = std::make_unique<AppWindow>(*app_, std::move(options));
    ASSERT_NE(window_->Window(), nullptr);
    // The window system exposes the window some time after it is created. Clicks and grabs need a
    // window that is really shown.
    ASSERT_TRUE(WaitFor([&] { return window_->Window()->isExposed(); }));
    WaitIdle();
  }

  // For items that must be there: a missing name is reported as a failure and null is returned.
  // Object below returns null silently, which suits waiting for a page that is still to come or
  // checking that one has gone.
  QQuickItem* Item(const char* name) const {
    auto* item = window_->Window()->findChild<QQuickItem*>(name);
    EXPECT_NE(item, nullptr) << name;
    return item;
  }
  QObject* Object(const char* name) const { return window_->Window()->findChild<QObject*>(name); }
  // Delegates of a repeater have no object parent: they are found through the visual tree.
  static QQuickItem* VisualItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    // Depth first, parents before children: the first item with the name wins, and null comes back
    // when the whole tree has none.
    for (auto* child : root->childItems()) {
      if (auto* found = VisualItem(child, name)) return found;
    }
    return nullptr;
  }
  QQuickItem* Row(const char* name) const { return VisualItem(window_->Window()->contentItem(), name); }
  // The property may be a dotted path such as "border.color", which QQmlProperty resolves. A
  // property that does not exist reads as an invalid colour, which equals none of the expected
  // ones.
  QColor ColorOf(QObject* object, const char* property = "color") const {
    return QQmlProperty::read(object, property).value<QColor>();
  }

  // Clicks during a page transition are lost: wait until the stack is idle and the scene has been drawn.
  void WaitIdle() {
    // The stack reports busy while a push or pop is animated. One more round of events afterwards
    // lets the work queued by the end of the transition run.
    auto* stack = Object("navigationStack");
    ASSERT_NE(stack, nullptr);
    ASSERT_TRUE(WaitFor([&] { return !QQmlProperty::read(stack, "busy").toBool(); }));
    QCoreApplication::processEvents();
  }

  void SetDark(bool dark) {
    // Setting the palette only announces the change; the events processed next let the QML
    // bindings take the new colours, so callers may read them straight after.
    QGuiApplication::setPalette(SystemPalette(dark));
    QCoreApplication::processEvents();
  }

  // Saves the window as a PNG in the build tree and checks it with the system python.
  void Screenshot(const QString& name) {
    WaitIdle();
    // Grabbing renders the scene as it is now, hence the wait for the transition first: a picture
    // taken during one would show two pages half moved.
    const QImage image = window_->Window()->grabWindow();
    ASSERT_FALSE(image.isNull());
    // Creates missing parent folders too, and succeeds when the folder is already there.
    QDir().mkpath(TARVEX_SCREENSHOT_DIR);
    const QString path = QString(TARVEX_SCREENSHOT_DIR) + "/" + name + ".png";
    ASSERT_TRUE(image.save(path, "PNG"));
    QProcess check;
    // The script gets the path and the window's width and height as arguments.
    check.start("/usr/bin/python3", {TARVEX_PNG_CHECK, path, QString::number(window_->Window()->width()),
                                     QString::number(window_->Window()->height())});
    // A checker that cannot be started or runs longer than a minute ends the screenshot here. A
    // bad exit code below is a plain failure instead: the test goes on, and the script's output is
    // in the message.
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitCode(), 0) << name.toStdString() << ": " << check.readAll().toStdString();
  }

  std::shared_ptr<testing::FixedHostServices> services_ = std::make_shared<testing::FixedHostServices>();
  std::shared_ptr<testing::RecordingLauncher> launcher_ = std::make_shared<testing::RecordingLauncher>();
  std::shared_ptr<testing::RecordingShareSheet> share_ = std::make_shared<testing::RecordingShareSheet>();
  ProbeFactory probes_;
  std::filesystem::path extension_;
  std::vector<std::any> prepared_;
  // Declared after the fakes and prepared_, which the app and the window use, so members are
  // destroyed in the reverse order: window, app, then what they refer to.
  std::unique_ptr<App> app_;
  std::unique_ptr<AppWindow> window_;
};

// Four statuses in two appearances make eight runs and eight pictures, from start_page_idle_light
// to start_page_error_dark.
TEST_F(AppWindowTest, StartPageScreenshotsInEveryStatusLightAndDark) {
  struct Case {
    const char* name;
    bool withHost;
    int32_t state;
    UiTexts::Key status;
  } cases[] = {
      {"idle", false, 0, UiTexts::kIdle},
      {"waiting", true, 7, UiTexts::kWaiting},
      {"viewer", true, 8, UiTexts::kViewer},
      {"error", true, 1, UiTexts::kErrorHeading},
  };
  for (const auto& c : cases) {
    for (bool dark : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (dark ? " dark" : " light"));
      // The fixture resets the singletons only between tests, so the loop repeats its teardown for
      // each run, again window first. Otherwise the host entry added by the "waiting" run would
      // still be there in the next one.
      window_.reset();
      app_.reset();
      host::HostSession::ResetForTesting();
      settings::SettingsController::ResetInstance();
      // The palette is set before the window opens, so this covers a start in dark; the change
      // while a window is shown has its own test.
      SetDark(dark);
      Open(c.withHost);
      services_->monitor->Raise(StatusOf(c.state));
      QCoreApplication::processEvents();
      EXPECT_EQ(QQmlProperty::read(Item("statusLabel"), "text").toString().toStdString(), T(c.status));
      // The detail line belongs to the error alone: of the four cases only state 1 may show it.
      EXPECT_EQ(QQmlProperty::read(Item("detailLabel"), "visible").toBool(), c.state == 1);
      Screenshot(QString("start_page_%1_%2").arg(c.name, dark ? "dark" : "light"));
    }
  }
}

TEST_F(AppWindowTest, SwitchingToDarkRecoloursAShownLabelWithoutRebuildingThePage) {
  Open(true);
  // The pointers are kept to compare after the switch: the same address for the label and the page
  // means the colours changed in place and nothing was built anew.
  QQuickItem* label = Item("statusLabel");
  QObject* page = Object("startSharingPage");
  EXPECT_EQ(ColorOf(label), QColor("black"));
  EXPECT_EQ(ColorOf(window_->Window()), QColor("white"));
  SetDark(true);
  EXPECT_EQ(Item("statusLabel"), label);
  EXPECT_EQ(Object("startSharingPage"), page);
  EXPECT_EQ(ColorOf(label), QColor("white"));
  EXPECT_EQ(ColorOf(window_->Window()), QColor("black"));
  // A single colour stays what it is in both appearances.
  EXPECT_EQ(ColorOf(Item("detailLabel")), QColor("#D600AA"));
}

TEST_F(AppWindowTest, ADisabledButtonShowsTheGreyedColours) {
  Open(false);  // no host: the share button is disabled
  QQuickItem* button = Item("shareButton");
  // Checked first, because the colours below mean something only for a disabled button.
  ASSERT_FALSE(button->isEnabled());
  struct Case {
    bool dark;
    const char* background;
    const char* text;
  } cases[] = {{false, "#C8C8C8", "#141414"}, {true, "#404040", "#C8C8C8"}};
  for (const auto& c : cases) {
    SetDark(c.dark);
    EXPECT_EQ(ColorOf(Object("shareButtonBackground")), QColor(c.background)) << c.dark;
    EXPECT_EQ(ColorOf(Object("shareButtonText")), QColor(c.text)) << c.dark;
  }
}

TEST_F(AppWindowTest, ShareClickAsksTheLauncherAndTheQuestionDialogAnswersTheAlert) {
  Open(true);
  QQuickItem* button = Item("shareButton");
  ASSERT_TRUE(button->isEnabled());
  // A real mouse event at the button's centre, so the item's hit area and its click handler are
  // tested as well as the model.
  QTest::mouseClick(window_->Window(), Qt::LeftButton, {},
                    button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
  // One click gives one tap, and the target carries the address of the host entry that Open added.
  ASSERT_EQ(launcher_->taps.size(), 1u);
  EXPECT_EQ(launcher_->taps[0].Address, "10.0.0.7");

  bool answer = false;
  // Counted apart from the answer itself, so a callback that ran twice with the same value would
  // show.
  int answers = 0;
  window_->Alert().Ask("Share your screen?", "To 10.0.0.7", "Share", "Cancel", [&](bool yes) {
    answer = yes;
    ++answers;
  });
  QObject* dialog = Object("questionDialog");
  ASSERT_NE(dialog, nullptr);
  // The dialog opens with a transition; "opened" turns true when that has ended, and accepting
  // waits for it.
  ASSERT_TRUE(WaitFor([&] { return QQmlProperty::read(dialog, "opened").toBool(); }));
  EXPECT_EQ(QQmlProperty::read(dialog, "message").toString(), "To 10.0.0.7");
  QMetaObject::invokeMethod(dialog, "accept");
  QCoreApplication::processEvents();
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(answer);
}

// Presses the item at its centre. Mouse events take window coordinates, so the item's own point is
// mapped to the scene: an unscaled item of 100 by 40 at (20, 300) is clicked at (70, 320).
void Click(QQuickWindow* window, QQuickItem* item) {
  QTest::mouseClick(window, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// Two questions at once: the second waits until the first is answered, and each gets its own answer. The
// real launcher's confirmation is the second here; its yes starts an extension that is missing, which the
// page shows as an error, and the share button asks again on the next click.
TEST_F(AppWindowTest, OverlappingQuestionsAreEachAnsweredAndAFailedStartIsShown) {
  // Set before Open, which then passes the path on and leaves the launcher empty; the window
  // therefore builds its real BroadcastLauncher over this missing program.
  extension_ = "/nonexistent/tarvex_upload_extension";
  Open(true);
  std::vector<bool> answers;
  window_->Alert().Ask("Trust the server?", "the first question", "Trust", "Cancel",
                       [&](bool yes) { answers.push_back(yes); });
  // The open dialog takes the clicks; the share button's click arrives through its model, as a tap would.
  QMetaObject::invokeMethod(&window_->Model(), "shareClicked");
  QObject* dialog = Object("questionDialog");
  ASSERT_NE(dialog, nullptr);
  // One dialog object serves both questions, so "opened" alone could still describe the earlier
  // one. The message must match as well before a test step answers.
  const auto shown = [&](const QString& message) {
    return WaitFor([&] {
      return QQmlProperty::read(dialog, "opened").toBool() && QQmlProperty::read(dialog, "message").toString() == message;
    });
  };
  ASSERT_TRUE(shown("the first question"));
  // The question on screen counts as pending until it is answered, so it and the waiting
  // confirmation make two.
  EXPECT_EQ(window_->Alert().pendingCount(), 2);
  QMetaObject::invokeMethod(dialog, "reject");
  // Built from the same address, scheme and port as the host entry in Open, so the text matches
  // the question the launcher asks.
  const auto confirmation = QString::fromStdString(BroadcastLauncher::ConfirmationText({"10.0.0.7", "tcp", 5900}));
  ASSERT_TRUE(shown(confirmation));
  // A single false: the rejection reached the first question's callback, and the confirmation now
  // shown is still open.
  EXPECT_EQ(answers, std::vector<bool>{false});
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(WaitFor([&] { return window_->Alert().pendingCount() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(QQmlProperty::read(Item("statusLabel"), "text").toString().toStdString(), T(UiTexts::kErrorHeading));
  EXPECT_TRUE(QQmlProperty::read(Item("detailLabel"), "visible").toBool());
  const auto detail = QQmlProperty::read(Item("detailLabel"), "text").toString().toStdString();
  // rfind with position 0 can match only at the very start, so this asks whether the detail begins
  // with the launch-failed text. The next check finds the path of the missing program somewhere
  // after it.
  EXPECT_EQ(detail.rfind(T(UiTexts::kLaunchFailed), 0), 0u) << detail;
  EXPECT_NE(detail.find("/nonexistent/tarvex_upload_extension"), std::string::npos) << detail;
  Screenshot("start_page_launch_failed_light");

  WaitIdle();
  // Waits until the dialog is no longer visible, not merely answered: while it is still closing it
  // would take the click meant for the button behind it.
  ASSERT_TRUE(WaitFor([&] { return !QQmlProperty::read(dialog, "visible").toBool(); }));
  Click(window_->Window(), Item("shareButton"));
  ASSERT_TRUE(shown(confirmation));
  Screenshot("question_dialog_light");
  EXPECT_EQ(ColorOf(Object("questionMessage")), QColor("black"));
  // The open dialog follows the switch to dark as the window does.
  SetDark(true);
  EXPECT_EQ(ColorOf(Object("questionMessage")), QColor("white"));
  Screenshot("question_dialog_dark");
  // Answers the last question too, so none is left pending when the window is torn down.
  QMetaObject::invokeMethod(dialog, "reject");
  ASSERT_TRUE(WaitFor([&] { return window_->Alert().pendingCount() == 0; }));
}

// The switch's track on and off, in the table's colours light and dark (not the toolkit's dark grey); the
// share button shows keyboard focus; the disabled menu button draws no background (it never looks pressed).
TEST_F(AppWindowTest, SwitchesFocusAndDisabledToolButtonsFollowTheStyles) {
  Open(true);
  QQuickItem* share = Item("shareButton");
  // The focus reason matters: Qt Quick Controls sets visualFocus for keyboard reasons such as Tab,
  // and not for focus gained by a mouse click.
  share->forceActiveFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QQmlProperty::read(share, "visualFocus").toBool());
  QObject* shareBackground = Object("shareButtonBackground");
  EXPECT_EQ(QQmlProperty::read(shareBackground, "border.width").toInt(), 3);
  EXPECT_EQ(ColorOf(shareBackground, "border.color"), QColor("#D600AA"));

  services_->monitor->Raise(StatusOf(8));  // a broadcast runs: the menu is off
  QQuickItem* menu = Item("menuButton");
  ASSERT_FALSE(menu->isEnabled());
  // Tested through the alpha value: with 0 the background is invisible whatever its other
  // components are.
  EXPECT_EQ(ColorOf(QQmlProperty::read(menu, "background").value<QObject*>()).alpha(), 0);
  EXPECT_EQ(ColorOf(menu, "icon.color"), QColor("#ACACAC"));
  // State 3 turns the menu on again, which shows that the button follows the status both ways and
  // lets the test open the menu page next.
  services_->monitor->Raise(StatusOf(3));
  ASSERT_TRUE(menu->isEnabled());
  EXPECT_EQ(ColorOf(menu, "icon.color"), QColor("white"));

  window_->Model().menuClicked();
  ASSERT_TRUE(WaitFor([&] { return Object("menuPage") != nullptr; }));
  WaitIdle();
  struct Case {
    bool dark;
    const char* on;
    const char* off;
  } cases[] = {{false, "#512BD4", "#DFD8F7"}, {true, "white", "#C8C8C8"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dark);
    SetDark(c.dark);
    QObject* toggle = Object("onOffSwitch");
    ASSERT_NE(toggle, nullptr);
    // The indicator of the switch is the item that draws its track, so its colour is the one to
    // compare.
    QObject* track = QQmlProperty::read(toggle, "indicator").value<QObject*>();
    // Writing the property sets the switch without a click, so both positions are seen in both
    // appearances whatever it was before.
    QQmlProperty::write(toggle, "checked", true);
    EXPECT_EQ(ColorOf(track), QColor(c.on));
    QQmlProperty::write(toggle, "checked", false);
    EXPECT_EQ(ColorOf(track), QColor(c.off));
  }
}

TEST_F(AppWindowTest, ApplicationStatesReachTheWindowHandlers) {
  Open(true);
  auto& calls = services_->environment->calls;
  // Drops what opening the window recorded, so the list compared below holds only the calls from
  // the states driven here.
  calls.clear();
  bool background = false;
  // The hook is set through the options in the program; here the states alone are driven.
  window_->ApplyState(Qt::ApplicationInactive);
  window_->ApplyState(Qt::ApplicationHidden);
  window_->ApplyState(Qt::ApplicationSuspended);  // already stopped: nothing more
  window_->ApplyState(Qt::ApplicationActive);
  app_->DrainBackgroundWork();
  EXPECT_FALSE(background);
  // Four states give three entries. Suspended adds nothing after Hidden, and the return from a
  // stop goes through OnWindowResumed, which appears here as "activated".
  EXPECT_EQ(calls, (std::vector<std::string>{"deactivated", "stopped", "activated"}));
}

// On a desktop the window itself is minimised, restored, hidden and shown; the application's state does not
// change. Each trip away is the app stopped (the settings saved), each return the app resumed.
TEST_F(AppWindowTest, MinimisingOrHidingTheWindowStopsTheAppAndShowingItResumes) {
  Open(true);
  auto& calls = services_->environment->calls;
  QQuickWindow* window = window_->Window();
  // The steps build on one another and cannot be reordered: "restored" gives a call only because
  // "minimised" stopped the app just before, and "shown" depends on "hidden" in the same way.
  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> calls;
  } steps[] = {
      {"minimised", [&] { window->showMinimized(); }, {"stopped"}},
      {"restored", [&] { window->showNormal(); }, {"activated"}},
      {"hidden", [&] { window->hide(); }, {"stopped"}},
      {"shown", [&] { window->show(); }, {"activated"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    calls.clear();
    step.act();
    QCoreApplication::processEvents();
    app_->DrainBackgroundWork();
    // Exactly one entry per step. A single change may raise both the visibility and the window
    // state signal, and stopped_ lets just the first of them through.
    EXPECT_EQ(calls, step.calls);
  }
}

// A connection test that asks at once whether to trust the server's certificate.
class CertificateQuestionProbe : public ConnectionProbe {
 public:
  explicit CertificateQuestionProbe(ProbeTarget target) : target_(std::move(target)) {}
  // Calls completed before it returns, so the caller gets the outcome inside its own call to
  // Start.
  void Start(std::function<void(ProbeOutcome)> completed) override {
    foundation::ValueRecord request;
    // The value is above the largest int32_t, so it is written unsigned and cast: the bits stay
    // the same and the number becomes -2146762487.
    request.First = static_cast<int32_t>(0x800B0109u);
    // The item has to be created before its fields can be set through the arrow below.
    request.Item.emplace();
    request.Item->SecondData = std::vector<uint8_t>(32, 0x5A);
    request.Item->Text = "CN=" + target_.Address;
    request.Item->FirstTime = foundation::TimeValue::FromDate(2026, 1, 1).Ticks();
    request.Item->SecondTime = foundation::TimeValue::FromDate(2027, 1, 1).Ticks();
    completed({target_.Address, 0, "", request});
  }
  // Nothing to stop or release: Start has already finished its work when it returns.
  void Dispose() override {}

 private:
  ProbeTarget target_;
};

// Gives the object behind a page's "model" property, on which tests call the slots that the page's
// controls would call. A null page gives null.
QObject* ModelOf(QObject* page) { return page ? QQmlProperty::read(page, "model").value<QObject*>() : nullptr; }

// The four pages on screen, from the menu button to an endpoint saved after the trust question.
TEST_F(AppWindowTest, MenuAndEndpointPagesRenderAndAnEndpointIsSavedAfterTheChoice) {
  probes_ = [](const ProbeTarget& target) { return std::make_unique<CertificateQuestionProbe>(target); };
  // An arbitrary value that is easy to recognise when it comes back through prepareStack below.
  services_->environment->context = 42;
  Open(true);
  window_->Model().menuClicked();
  ASSERT_TRUE(WaitFor([&] { return Object("menuPage") != nullptr; }));
  Screenshot("menu_page_light");
  SetDark(true);
  Screenshot("menu_page_dark");
  SetDark(false);
  EXPECT_EQ(QQmlProperty::read(Object("versionLabel"), "text").toString().toStdString(),
            T(UiTexts::kVersionPrefix) + host::SharedStore::EnvironmentVersion().ToString(3));

  QMetaObject::invokeMethod(ModelOf(Object("menuPage")), "openEndpoints");
  ASSERT_TRUE(WaitFor([&] { return Object("endpointListPage") != nullptr; }));
  WaitIdle();
  // The one entry is the host that Open added.
  EXPECT_EQ(QQmlProperty::read(Object("endpointList"), "count").toInt(), 1);
  Screenshot("endpoint_list_page_light");
  SetDark(true);
  Screenshot("endpoint_list_page_dark");
  SetDark(false);

  QMetaObject::invokeMethod(ModelOf(Object("endpointListPage")), "add");
  ASSERT_TRUE(WaitFor([&] { return Object("endpointEditPage") != nullptr; }));
  QObject* edit = ModelOf(Object("endpointEditPage"));
  ASSERT_NE(edit, nullptr);
  // The setters stand in for typing in the fields. The argument types must match the slots'
  // signatures, as invokeMethod looks the slot up by name and types at run time.
  QMetaObject::invokeMethod(edit, "setAddress", Q_ARG(QString, "peer.example"));
  QMetaObject::invokeMethod(edit, "setPortText", Q_ARG(QString, "5901"));
  QMetaObject::invokeMethod(edit, "appearing");
  Screenshot("endpoint_edit_page_light");
  // Text fields and pickers take their kinds' styles: the field's text and the picker's text on the plain
  // background, never the buttons' colours.
  QObject* address = Object("addressField");
  QObject* scheme = Object("schemePicker");
  const auto pickerText = [&] { return ColorOf(QQmlProperty::read(scheme, "contentItem").value<QObject*>()); };
  const auto pickerBackground = [&] { return ColorOf(QQmlProperty::read(scheme, "background").value<QObject*>()); };
  EXPECT_EQ(ColorOf(address), QColor("#212121"));
  EXPECT_EQ(pickerText(), QColor("black"));
  EXPECT_EQ(pickerBackground().alpha(), 0);
  SetDark(true);
  EXPECT_EQ(ColorOf(address), QColor("white"));
  EXPECT_EQ(pickerText(), QColor("white"));
  EXPECT_EQ(pickerBackground().alpha(), 0);
  Screenshot("endpoint_edit_page_dark");
  SetDark(false);

  // Saving runs the connection test first. The probe answers with its certificate question, so the
  // choice page opens and nothing has been added to the list yet.
  QMetaObject::invokeMethod(edit, "save");
  ASSERT_TRUE(WaitFor([&] { return Object("choicePage") != nullptr; }));
  // The stack was prepared with the app's connection context before the test started.
  ASSERT_EQ(prepared_.size(), 1u);
  EXPECT_EQ(std::any_cast<int>(prepared_[0]), 42);
  // The page can exist before its view is filled in; a code line that is not empty shows that the
  // content has arrived and the picture is worth taking.
  ASSERT_TRUE(WaitFor([&] { return !QQmlProperty::read(Object("choicePage"), "view").toMap().value("codeLine").toString().isEmpty(); }));
  Screenshot("choice_page_light");
  SetDark(true);
  Screenshot("choice_page_dark");
  SetDark(false);
  QObject* choice = ModelOf(Object("choicePage"));
  auto* nav = window_->Engine().rootContext()->contextProperty("navigation").value<QObject*>();
  // Attached before the choice is confirmed, so it counts the pops that follow. The count is used
  // only in the message of the check on the modal stack.
  QSignalSpy pops(nav, SIGNAL(popRequested()));
  // Option 1 has to be checked before ok, which confirms the choice as it stands at that moment.
  QMetaObject::invokeMethod(choice, "check", Q_ARG(int, 1), Q_ARG(bool, true));
  QMetaObject::invokeMethod(choice, "ok");

  // Takes a new snapshot on every call, so later checks see the entries as they are then and not
  // as they were here.
  const auto entries = [] { return settings::SettingsController::Instance()->HostEntries()->Snapshot(); };
  // Both modal pages have closed themselves.
  ASSERT_TRUE(WaitFor([&] { return QQmlProperty::read(Object("modalStack"), "depth").toInt() == 0; }))
      << QQmlProperty::read(Object("modalStack"), "depth").toInt() << " pending "
      << QQmlProperty::read(window_->Window(), "pendingPops").toInt() << " busy "
      << QQmlProperty::read(Object("modalStack"), "busy").toBool() << " pops " << pops.count();
  ASSERT_EQ(entries().size(), 2u);
  // The new entry is the last of the two, after the host from Open.
  const auto added = entries().back();
  EXPECT_EQ(added->Text1(), "peer.example");
  EXPECT_EQ(added->Port(), 5901);
  EXPECT_EQ(added->Value206(), 0);
  ASSERT_TRUE(added->TablesRecord());
  EXPECT_EQ(added->TablesRecord()->Second, 1);
  // The page's list is awaited apart from the settings, since it follows the saved entry through
  // the event loop.
  ASSERT_TRUE(WaitFor([&] { return QQmlProperty::read(Object("endpointList"), "count").toInt() == 2; }));
  app_->DrainBackgroundWork();
}

// The property list, the property edit page and the logging page on screen, reached from the menu: a
// property added through the form lands last in the controller's pairs, a preset reaches the process-wide
// mask and its switches, and share hands the exported archive over.
TEST_F(AppWindowTest, PropertyAndLoggingPagesRenderAndTheirChangesTakeEffect) {
  // Level and mask belong to the whole process, and the preset below changes the mask. Both are
  // kept here and put back at the end, so later tests log as before.
  const int32_t level = foundation::Log::Level();
  const int64_t mask = foundation::Log::CategoryMask();
  // One byte over 5 MiB, 5242881 bytes, so the size is not a round number of units. The label is
  // compared below with SizeText of the same number.
  services_->environment->logSize = 5 * 1024 * 1024 + 1;
  services_->environment->exported = "/var/tmp/tarvex-log.zip";
  Open(true);
  // Set after Open, since the app's start applies the initial preset. The names are not in
  // alphabetical order, so a list that sorted them would fail the comparison after saving.
  settings::SettingsController::Instance()->SetNamedTexts(
      std::vector<std::pair<std::string, std::string>>{{"Room", "12"}, {"Floor", "3"}});
  window_->Model().menuClicked();
  ASSERT_TRUE(WaitFor([&] { return Object("menuPage") != nullptr; }));
  WaitIdle();

  QMetaObject::invokeMethod(ModelOf(Object("menuPage")), "openProperties");
  ASSERT_TRUE(WaitFor([&] { return Object("propertyListPage") != nullptr; }));
  WaitIdle();
  ASSERT_TRUE(WaitFor([&] { return QQmlProperty::read(Object("propertyList"), "count").toInt() == 2; }));
  EXPECT_NE(Object("clearProperties"), nullptr);
  Screenshot("property_list_page_light");
  SetDark(true);
  Screenshot("property_list_page_dark");
  SetDark(false);

  QMetaObject::invokeMethod(ModelOf(Object("propertyListPage")), "add");
  ASSERT_TRUE(WaitFor([&] { return Object("propertyEditPage") != nullptr; }));
  QObject* edit = ModelOf(Object("propertyEditPage"));
  ASSERT_NE(edit, nullptr);
  QMetaObject::invokeMethod(edit, "setName", Q_ARG(QString, "Desk"));
  QMetaObject::invokeMethod(edit, "setValue", Q_ARG(QString, "7 by the window"));
  // A new property's name can be typed, so the field must not be read-only here.
  EXPECT_FALSE(QQmlProperty::read(Object("nameField"), "readOnly").toBool());
  Screenshot("property_edit_page_light");
  SetDark(true);
  Screenshot("property_edit_page_dark");
  SetDark(false);
  QMetaObject::invokeMethod(edit, "save");
  // The form closing and the list growing are awaited one after the other: depth 0 means that the
  // form has gone, and count 3 that the page has taken in the new row.
  ASSERT_TRUE(WaitFor([&] { return QQmlProperty::read(Object("modalStack"), "depth").toInt() == 0; }));
  ASSERT_TRUE(WaitFor([&] { return QQmlProperty::read(Object("propertyList"), "count").toInt() == 3; }));
  EXPECT_EQ(settings::SettingsController::Instance()->GetNamedTexts(),
            (std::vector<std::pair<std::string, std::string>>{{"Room", "12"}, {"Floor", "3"}, {"Desk", "7 by the window"}}));

  // Back to the menu, on to the logging page.
  auto* navigation = window_->Engine().rootContext()->contextProperty("navigation").value<QObject*>();
  // Raises the navigation's own signal, to which the QML side answers by popping the page, just as
  // it does for a pop the navigation asks for.
  QMetaObject::invokeMethod(navigation, "popRequested");
  // The page object itself must be gone, not just hidden, before the menu opens the next one.
  ASSERT_TRUE(WaitFor([&] { return Object("propertyListPage") == nullptr; }));
  WaitIdle();
  QMetaObject::invokeMethod(ModelOf(Object("menuPage")), "openLogging");
  ASSERT_TRUE(WaitFor([&] { return Object("loggingPage") != nullptr; }));
  WaitIdle();
  EXPECT_EQ(QQmlProperty::read(Object("logSize"), "text").toString().toStdString(), LoggingPage::SizeText(5 * 1024 * 1024 + 1));
  Screenshot("logging_page_light");
  SetDark(true);
  Screenshot("logging_page_dark");
  SetDark(false);

  QObject* logging = ModelOf(Object("loggingPage"));
  QMetaObject::invokeMethod(logging, "presetChanged", Q_ARG(int, 1));
  // The mask has bits 9, 18 and 21 set: 0x200 + 0x40000 + 0x200000. The change is expected as soon
  // as the slot returns, so there is no wait.
  EXPECT_EQ(foundation::Log::CategoryMask(), 0x240200);
  ASSERT_NE(Row("categorySwitch13"), nullptr);
  // The 13 in the name is not a bit position, as bit 13 of the mask is clear. Switch 0 is checked
  // next as one that the preset leaves off.
  ASSERT_TRUE(WaitFor([&] { return QQmlProperty::read(Row("categorySwitch13"), "checked").toBool(); }));
  EXPECT_FALSE(QQmlProperty::read(Row("categorySwitch0"), "checked").toBool());
  EXPECT_EQ(QQmlProperty::read(Object("presetPicker"), "currentIndex").toInt(), 1);
  std::optional<std::string> stored;
  app_->SharedStore()->Store()->GetValue("Log.CategoryMask", stored);
  // The store keeps the mask as decimal text, here "2359808". A missing value leaves the optional
  // empty and fails the comparison.
  EXPECT_EQ(stored, std::to_string(0x240200));

  QTest::mouseClick(window_->Window(), Qt::LeftButton, Qt::NoModifier,
                    Item("shareLog")->mapToScene(QPointF(Item("shareLog")->width() / 2, Item("shareLog")->height() / 2)).toPoint());
  // The archive is handed over some time after the click, so the request is awaited. Its file must
  // be the path that the fake environment gave as its export.
  ASSERT_TRUE(WaitFor([&] { return share_->requests.size() == 1; }));
  EXPECT_EQ(share_->requests[0].file, "/var/tmp/tarvex-log.zip");
  app_->DrainBackgroundWork();
  foundation::Log::SetLevel(level);
  foundation::Log::SetCategoryMask(mask);
}

}  // namespace
}  // namespace tarvex::app

namespace tarvex::app {
namespace {

// The information page from the menu: the stored request with its error, then without a record.
TEST_F(AppWindowTest, InformationPageShowsTheStoredRequestAndItsError) {
  Open(true);
  foundation::BundleSettings record;
  // The inner link is percent-encoded, so that its colon and slashes stay part of the one
  // parameter's value.
  record.SetFirstUrl("tarvex://start?link=https%3A%2F%2Fconfig.example%2Fhost.json");
  record.SetFirstFlag(true);
  record.SetError(std::make_exception_ptr(std::runtime_error("The configuration server is not trusted.")));
  // Saved before the page opens, which then finds the record at its first reading.
  app_->SharedStore()->SaveInfoRecord(&record);
  window_->Model().menuClicked();
  ASSERT_TRUE(WaitFor([&] { return Object("menuPage") != nullptr; }));
  WaitIdle();
  QMetaObject::invokeMethod(ModelOf(Object("menuPage")), "openInformation");
  ASSERT_TRUE(WaitFor([&] { return Object("informationPage") != nullptr; }));
  WaitIdle();
  auto* list = Object("informationList");
  ASSERT_NE(list, nullptr);
  // Four rows with a stored record; without one, further down, a single row is left.
  EXPECT_EQ(QQmlProperty::read(list, "count").toInt(), 4);
  ASSERT_TRUE(WaitFor([&] { return Object("errorLabel") != nullptr; }));
  EXPECT_EQ(QQmlProperty::read(Object("errorLabel"), "text").toString().toStdString(),
            std::string(InformationPage::kErrorPrefix) + "The configuration server is not trusted.");
  EXPECT_TRUE(QQmlProperty::read(Object("errorPanel"), "visible").toBool());
  Screenshot("information_page_light");

  // Saving null removes the record. The page is already open and is told to appear again, which
  // makes it read the store anew, and the list object found earlier stays in use.
  app_->SharedStore()->SaveInfoRecord(nullptr);
  QMetaObject::invokeMethod(ModelOf(Object("informationPage")), "appearing");
  ASSERT_TRUE(WaitFor([&] { return QQmlProperty::read(list, "count").toInt() == 1; }));
  EXPECT_FALSE(QQmlProperty::read(Object("errorPanel"), "visible").toBool());
  SetDark(true);
  Screenshot("information_page_dark");
}

}  // namespace
}  // namespace tarvex::app
