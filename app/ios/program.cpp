/*
 * Brings the app up in a fixed order, from Qt and the single-instance claim through host startup
 * and the service hub to the window, then runs the event loop. A URL reaches the delegate either
 * from this process's own argument or, while the loop runs, from a later instance through the
 * signal.
 */
#include "app/ios/program.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <exception>
#include <iostream>
#include <optional>

#include "app/ios/app_builder.h"
#include "app/ios/app_delegate.h"
#include "app/ios/app_service_hub.h"
#include "app/ios/reporter_probe.h"
#include "app/ui/broadcast_launcher.h"
#include "app/ui/qml/app_window.h"
#include "server/host_process_startup.h"
#include "platform/ui/qt_main_dispatcher.h"
#include "platform/ui/single_instance.h"

namespace tarvex::app {

int Program::Main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  QGuiApplication::setApplicationName("Tarvex");
  QQuickStyle::setStyle("Basic");
  std::optional<QString> url;
  // QGuiApplication has already removed the options it knows, such as -platform, from argc and
  // argv.
  if (argc > 1) url = QString::fromLocal8Bit(argv[1]);

  platform::SingleInstance instance(platform::SingleInstance::DefaultSocketPath("tarvex-app.socket"));
  if (!instance.ClaimOrHandOver(url)) return 0;

  try {
    server::HostProcessStartup::StartProcess();
    AppServiceHub::Configure({std::make_shared<platform::QtMainDispatcher>()});
    // Declared before the window, whose callbacks hold it by reference.
    AppDelegate delegate;
    auto built = AppBuilder::CreateApp();
    AppWindow::Options options;
    options.fonts = built.fonts;
    options.extension = BroadcastLauncher::ExtensionBesideSelf();
    options.enteredBackground = [&delegate] { delegate.DidEnterBackground(); };
    options.probes = ReporterProbe::Factory({});
    options.prepareStack = &ReporterProbe::PrepareStack;
    int result = 0;
    {
      AppWindow window(*built.app, std::move(options));
      // With the window as context object, the connection ends when the window is destroyed.
      QObject::connect(&instance, &platform::SingleInstance::urlReceived, &window,
                       [&delegate](const QString& opened) { delegate.OpenUrl(opened.toStdString()); });
      if (url) delegate.OpenUrl(url->toStdString());
      result = QGuiApplication::exec();
    }
    return result;
  } catch (const std::exception& failure) {
    std::cerr << "tarvex_app: " << failure.what() << "\n";
    return 1;
  }
}

}  // namespace tarvex::app
