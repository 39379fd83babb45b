#include "foundation/errors/com_resources.h"

#include <mutex>

#include "foundation/errors/ui_culture.h"

namespace tarvex::foundation {

// The compiled-in tables (com_resources_texts.cpp), neutral culture first.
std::span<const CatalogueCulture> ComResourcesCultures();

namespace {

std::mutex& CultureMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::string>& CultureOverride() {
  static std::optional<std::string> culture;
  return culture;
}

// Every named getter's key has a neutral text (checked by the tests), so no getter answers none.
std::string_view Named(int32_t key) {
  return ComResources::Text(key).value_or(std::string_view());
}

}  // namespace

const MessageCatalogue& ComResources::Catalogue() {
  static const MessageCatalogue kCatalogue{ComResourcesCultures()};
  return kCatalogue;
}

std::optional<std::string> ComResources::Culture() {
  std::lock_guard lock(CultureMutex());
  return CultureOverride();
}

void ComResources::SetCulture(std::optional<std::string> culture) {
  std::lock_guard lock(CultureMutex());
  CultureOverride() = std::move(culture);
}

std::optional<std::string_view> ComResources::Text(int32_t key) {
  std::optional<std::string> culture = Culture();
  return TextFor(key, culture ? *culture : UiCulture::Current());
}

std::optional<std::string_view> ComResources::TextFor(int32_t key, std::string_view culture) {
  return Catalogue().Find(key, culture);
}

std::string_view ComResources::ExceptionCreated() {
  return Named(kExceptionCreated);
}
std::string_view ComResources::ConnectionNotCreatedTrace() {
  return Named(kConnectionNotCreatedTrace);
}
std::string_view ComResources::ConnectionNotCreated() {
  return Named(kConnectionNotCreated);
}

}  // namespace tarvex::foundation
