/*
 * Moves a profile between its JSON object and a controller of its own. Saving nests the
 * controller's settings document as a string inside the object. Loading parses the object, primes
 * a new controller from the default one, loads the nested text into it and only then assigns the
 * fields.
 */
#include "settings/settings_profile.h"

#include "foundation/config/config_identity.h"
#include "foundation/config/guid.h"
#include "settings/host_settings.h"
#include "settings/json_settings_exception.h"
#include "settings/json_settings_helpers.h"
#include "settings/settings_controller.h"

namespace tarvex::settings {

using H = JsonSettingsHelpers;
using P = ProfileDocument;

std::shared_ptr<SettingsController> SettingsProfile::PrepareController(std::string_view name) {
  const auto main = SettingsController::Instance();
  const std::string text = main->SaveProfileText(name, true);
  auto controller = std::make_shared<SettingsController>();
  controller->ApplyPreset(main->PresetKind());
  // Read after the preset and put back after the load, since the loaded document may bring another
  // value.
  const int32_t kept = controller->Option47();
  controller->SetApplying(true);
  // Clears the applying flag on every way out, also when LoadFromText throws. It refers to the
  // controller itself, not to the pointer, so returning the pointer does not disturb it.
  struct Done {
    SettingsController& controller;
    ~Done() { controller.SetApplying(false); }
  } done{*controller};
  controller->LoadFromText(text);
  controller->SetOption47(kept);
  controller->ApplyViewPreset(3);
  return controller;
}

void SettingsProfile::WriteTo(Json& object) const {
  H::PutString(object, P::kNameKey, Name);
  H::PutString(object, P::kGuidKey, GuidText);
  H::PutString(object, P::kNumberKey, NumberText);
  if (Controller) H::PutString(object, P::kSettingsKey, Controller->SaveToText());
}

std::string SettingsProfile::ToText() const {
  Json object = Json::object();
  WriteTo(object);
  return object.dump();
}

Json SettingsProfile::ToJson(bool skipFlags) const {
  Json object = Json::object();
  H::PutString(object, P::kNameKey, Name);
  H::PutString(object, P::kGuidKey, GuidText);
  H::PutString(object, P::kNumberKey, NumberText);
  if (Controller) H::PutString(object, P::kSettingsKey, Controller->SaveProfileText(Name, skipFlags));
  return object;
}

void SettingsProfile::LoadFrom(std::string_view text) {
  const Json object = H::ParseDocument(text, "A settings profile must be a JSON object.");
  const std::string defaultText(HostSettings::kDefaultText);
  std::string name = H::GetString(object, P::kNameKey, defaultText);
  // The fallback argument is evaluated first, so a new GUID is made even when the text has one,
  // and then dropped.
  std::string guid = H::GetString(object, P::kGuidKey, foundation::Guid::NewRandom().ToString());
  std::string number = H::GetString(object, P::kNumberKey, foundation::ConfigIdentity::NewNumber());
  const std::string settings = H::GetString(object, P::kSettingsKey, defaultText);
  std::shared_ptr<SettingsController> controller = Controller;
  if (!settings.empty()) {
    // Prepared first, so that host and numeric entries of the text find their stores.
    controller = PrepareController(name);
    controller->LoadFromText(settings);
    // SetIdentityText would also write the GUID into the configuration identity; the loading form
    // keeps it within this controller.
    controller->LoadIdentityText(guid);
    controller->SetInstallationNumberQuietly(number);
  }
  // From here on there are only moves, which do not throw, so the fields change together or not at
  // all.
  Name = std::move(name);
  GuidText = std::move(guid);
  NumberText = std::move(number);
  Controller = std::move(controller);
}

void SettingsProfile::RaiseChanged(int32_t code) {
  // For a profile that no shared pointer owns, lock() gives null where shared_from_this would
  // throw.
  Changed.Raise(ProfileEventArgs{weak_from_this().lock(), code});
}

}  // namespace tarvex::settings
