#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <vector>

#include "app/ui/app.h"
#include "app/ui/font_registration.h"

namespace tarvex::app {

// The builder's service container: one shared object per interface type.
class ServiceRegistry {
 public:
  template <class Interface>
  void Register(std::shared_ptr<Interface> service) {
    services_[std::type_index(typeid(Interface))] = std::move(service);
  }
  // Throws std::out_of_range when nothing is registered for the interface.
  template <class Interface>
  std::shared_ptr<Interface> Get() const {
    const auto found = services_.find(std::type_index(typeid(Interface)));
    if (found == services_.end()) throw std::out_of_range("No service registered for the requested interface");
    return std::static_pointer_cast<Interface>(found->second);
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> services_;
};

// Assembles the UI's application: the services, the application class and the fonts.
class AppBuilder {
 public:
  using AppFactory = std::function<std::unique_ptr<App>(ServiceRegistry&)>;

  struct Built {
    std::unique_ptr<App> app;
    std::vector<FontRegistration> fonts;
  };

  ServiceRegistry& Services() { return services_; }
  void UseApplication(AppFactory factory) { factory_ = std::move(factory); }
  void AddFont(FontRegistration font) { fonts_.push_back(std::move(font)); }

  // Makes the application; throws std::logic_error when no application class was set.
  Built Build();

  // The app's own assembly: AppHostServices as IAppHostServices, then the UI library's step.
  static Built CreateApp();

 private:
  ServiceRegistry services_;
  AppFactory factory_;
  std::vector<FontRegistration> fonts_;
};

// The UI library's builder step: App is the application class (made with the registered IAppHostServices),
// and the two fonts are registered by path; the first alias is the styles' font family.
AppBuilder& UiBuilderStep(AppBuilder& builder);

inline constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu";
inline constexpr const char* kFontAlias = "AppFont";
inline constexpr const char* kBoldFontAlias = "AppFontBold";

}  // namespace tarvex::app
