#include "app/ios/app_builder.h"

#include "app/ios/app_service_hub.h"

namespace tarvex::app {

AppBuilder::Built AppBuilder::Build() {
  if (!factory_) throw std::logic_error("The app builder has no application class");
  return Built{factory_(services_), fonts_};
}

AppBuilder::Built AppBuilder::CreateApp() {
  AppBuilder builder;
  builder.Services().Register<IAppHostServices>(std::make_shared<AppHostServices>());
  UiBuilderStep(builder);
  return builder.Build();
}

AppBuilder& UiBuilderStep(AppBuilder& builder) {
  builder.UseApplication(
      [](ServiceRegistry& services) { return std::make_unique<App>(services.Get<IAppHostServices>()); });
  builder.AddFont({std::filesystem::path(kFontFolder) / "DejaVuSans.ttf", kFontAlias});
  builder.AddFont({std::filesystem::path(kFontFolder) / "DejaVuSans-Bold.ttf", kBoldFontAlias});
  return builder;
}

}  // namespace tarvex::app
