#pragma once

#include <QObject>
#include <QString>
#include <QWindow>
#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/ui/app.h"
#include "app/ui/connection_probe.h"
#include "app/ui/font_registration.h"
#include "app/ui/launch_target.h"

class QQmlApplicationEngine;
class QQuickWindow;

namespace tarvex::platform {
class ShareSheet;
class QtAlert;
class QtMainDispatcher;
class QtNavigation;
}  // namespace tarvex::platform

namespace tarvex::app {

class PageFactory;
class StartPageModel;
class StatusHub;

// The app's one window on Qt Quick: registers the fonts, makes the start page (App::CreateWindow) with the
// launcher in the picker's place, loads the QML window and relays the application's states to App's window
// handlers (active, inactive, hidden or suspended = stopped; quitting = destroying), and the window's own
// minimising, hiding and showing again (stopped, resumed), which an X11 desktop reports only there. Needs a
// QGuiApplication; GUI thread only. The QML engine goes first on destruction, before the objects it reads.
class AppWindow final : public QObject {
  Q_OBJECT
 public:
  // The QML folder inside the resources.
  static constexpr const char* kQmlFolder = ":/tarvex/pages";

  struct Options {
    std::vector<FontRegistration> fonts;
    // The extension the launcher starts; empty: the one beside the running program.
    std::filesystem::path extension;
    // Empty: a BroadcastLauncher over the window's alert.
    std::shared_ptr<IBroadcastLauncher> launcher;
    // Called when the app enters the background (before App's stopped handler).
    std::function<void()> enteredBackground;
    // The endpoint page's connection tests and the stack's preparation before one; empty: none available.
    ProbeFactory probes;
    std::function<void(const std::any& context)> prepareStack;
    // Resolves the start links; null: a hub over the real fetcher.
    std::shared_ptr<StatusHub> requestHub;
    // Where the logging page hands the log archive over; empty: the desktop's file manager.
    std::shared_ptr<platform::ShareSheet> share;
  };

  AppWindow(App& app, Options options);
  ~AppWindow() override;

  QQuickWindow* Window() const;
  QQmlApplicationEngine& Engine() const { return *engine_; }
  platform::QtAlert& Alert() const { return *alert_; }
  StartPageModel& Model() const { return *model_; }
  PageFactory& Pages() const { return *pages_; }
  // The family the first font's alias stands for ("" when none was registered).
  const QString& FontFamily() const { return fontFamily_; }

  // What the application's state change does; public so tests drive it.
  void ApplyState(Qt::ApplicationState state);
  // The window minimised or hidden is the app gone to the background; shown again, it has resumed.
  void ApplyVisibility(QWindow::Visibility visibility);

 private:
  App& app_;
  Options options_;
  QString fontFamily_;
  std::shared_ptr<platform::QtAlert> alert_;
  std::unique_ptr<platform::QtNavigation> navigation_;
  std::unique_ptr<StartPageModel> model_;
  std::shared_ptr<platform::QtMainDispatcher> dispatcher_;
  std::unique_ptr<PageFactory> pages_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  bool stopped_ = false;
  bool destroyed_ = false;
};

}  // namespace tarvex::app
