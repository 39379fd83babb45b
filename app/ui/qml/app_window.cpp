/*
 * Wires the app's services to a QML window in the constructor, then turns Qt's state and
 * visibility signals into calls on App. The order matters: the alert and the navigation come
 * before the launcher and the page that take them, and the context properties are set before the
 * QML that reads them is loaded. Both signal paths end in ApplyState, where stopped_ keeps one
 * trip to the background from being reported twice; destroyed_ does the same for the window's end.
 */
#include "app/ui/qml/app_window.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>

#include "app/ui/broadcast_launcher.h"
#include "app/ui/qml/page_models.h"
#include "app/ui/qml/start_page_model.h"
#include "platform/ui/qt_alert.h"
#include "platform/ui/qt_main_dispatcher.h"
#include "platform/ui/qt_navigation.h"
#include "platform/ui/qt_share_sheet.h"

namespace tarvex::app {

AppWindow::AppWindow(App& app, Options options) : app_(app), options_(std::move(options)) {
  for (const auto& font : options_.fonts) {
    const int id = QFontDatabase::addApplicationFont(QString::fromStdString(font.File.string()));
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (families.isEmpty()) {
      qWarning("Cannot register the font %s", font.File.c_str());
      continue;
    }
    // The first family that registers wins: if the first file fails and the second loads, the
    // second one's family is used.
    if (fontFamily_.isEmpty()) fontFamily_ = families.first();
  }
  alert_ = std::make_shared<platform::QtAlert>();
  navigation_ = std::make_unique<platform::QtNavigation>(kQmlFolder);
  auto launcher = options_.launcher;
  if (!launcher) {
    launcher = std::make_shared<BroadcastLauncher>(
        alert_, options_.extension.empty() ? BroadcastLauncher::ExtensionBesideSelf() : options_.extension,
        app_.ConfigStore());
  }
  auto& page = app_.CreateWindow(std::move(launcher), navigation_.get());
  model_ = std::make_unique<StartPageModel>(page);
  dispatcher_ = std::make_shared<platform::QtMainDispatcher>();
  page.SetRequestServices({options_.requestHub, alert_, dispatcher_});
  auto share = options_.share ? options_.share : std::make_shared<platform::QtShareSheet>();
  pages_ = std::make_unique<PageFactory>(PageFactory::Services{&app_, alert_, navigation_.get(), dispatcher_,
                                                               options_.probes, options_.prepareStack, share});

  engine_ = std::make_unique<QQmlApplicationEngine>();
  auto* context = engine_->rootContext();
  context->setContextProperty("startPage", model_.get());
  context->setContextProperty("questions", alert_.get());
  context->setContextProperty("navigation", navigation_.get());
  context->setContextProperty("pages", pages_.get());
  context->setContextProperty("fontFamily", fontFamily_);
  // Qt 6.4 cannot load from a module by name: the main file is loaded by its URL.
  engine_->load(QUrl(QString("qrc") + kQmlFolder + "/Main.qml"));
  // A failed load leaves no root object. The throw comes before OnWindowCreated, so App is not
  // told of a window that does not exist.
  if (!Window()) throw std::runtime_error("The app's window could not be loaded");
  app_.OnWindowCreated();

  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &AppWindow::ApplyState);
  // A desktop whose window is minimised or hidden never tells the application it went to the background.
  connect(Window(), &QWindow::visibilityChanged, this, &AppWindow::ApplyVisibility);
  connect(Window(), &QWindow::windowStateChanged, this, [this] { ApplyVisibility(Window()->visibility()); });
  // Quitting reports the end here and sets destroyed_, so the destructor does not report it a
  // second time.
  connect(qGuiApp, &QGuiApplication::aboutToQuit, this, [this] {
    if (!destroyed_) {
      destroyed_ = true;
      app_.OnWindowDestroying();
    }
  });
}

AppWindow::~AppWindow() {
  // The window closing as it goes is no trip to the background.
  if (auto* window = Window()) disconnect(window, nullptr, this, nullptr);
  if (!destroyed_) app_.OnWindowDestroying();
  engine_.reset();
  pages_.reset();
  model_.reset();
}

QQuickWindow* AppWindow::Window() const {
  const auto roots = engine_->rootObjects();
  return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

void AppWindow::ApplyVisibility(QWindow::Visibility visibility) {
  // The window's own state is asked as well as the visibility, since two signals lead here and
  // either may come first. Coming back counts only after a stop: going from windowed to maximised
  // while stopped_ is false does nothing.
  const bool away = visibility == QWindow::Hidden || visibility == QWindow::Minimized ||
                    (Window()->windowStates() & Qt::WindowMinimized);
  if (away) {
    ApplyState(Qt::ApplicationHidden);
  } else if (stopped_) {
    ApplyState(Qt::ApplicationActive);
  }
}

void AppWindow::ApplyState(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      // Inactive, Hidden, Suspended, Active gives deactivated, stopped, resumed: Suspended finds
      // stopped_ already set, and Active clears it. With no stop before it, Active is a plain
      // activation.
      if (stopped_) {
        stopped_ = false;
        app_.OnWindowResumed();
      } else {
        app_.OnWindowActivated();
      }
      break;
    case Qt::ApplicationInactive:
      app_.OnWindowDeactivated();
      break;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
      if (stopped_) break;
      stopped_ = true;
      if (options_.enteredBackground) options_.enteredBackground();
      app_.OnWindowStopped();
      break;
  }
}

}  // namespace tarvex::app
