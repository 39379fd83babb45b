#include "foundation/errors/com_resources.h"

#include "foundation/errors/localized_texts.h"

namespace tarvex::foundation {

// The compiled-in tables (com_resources_texts.cpp), neutral culture first.
std::span<const CatalogueCulture> ComResourcesCultures();

namespace {

LocalizedTexts& Texts() {
  static LocalizedTexts texts{ComResourcesCultures()};
  return texts;
}

// Every named getter's key has a neutral text (checked by the tests), so no getter answers none.
std::string_view Named(int32_t key) {
  return Texts().Named(key);
}

}  // namespace

const MessageCatalogue& ComResources::Catalogue() {
  return Texts().Catalogue();
}

std::optional<std::string> ComResources::Culture() {
  return Texts().Culture();
}

void ComResources::SetCulture(std::optional<std::string> culture) {
  Texts().SetCulture(std::move(culture));
}

std::optional<std::string_view> ComResources::Text(int32_t key) {
  return Texts().Text(key);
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
