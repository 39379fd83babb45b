/*
 * Picks the culture for each lookup, the instance's override or else the thread's own, and leaves
 * the fallback search to the catalogue.
 */
#include "foundation/errors/localized_texts.h"

#include "foundation/errors/ui_culture.h"

namespace tarvex::foundation {

LocalizedTexts::LocalizedTexts(std::span<const CatalogueCulture> cultures) : catalogue_(cultures) {}

std::optional<std::string> LocalizedTexts::Culture() const {
  std::lock_guard lock(mutex_);
  return culture_;
}

void LocalizedTexts::SetCulture(std::optional<std::string> culture) {
  std::lock_guard lock(mutex_);
  culture_ = std::move(culture);
}

std::optional<std::string_view> LocalizedTexts::Text(int32_t key) const {
  // Works on a copy taken under the lock, so SetCulture can replace the override during the
  // search.
  std::optional<std::string> culture = Culture();
  return catalogue_.Find(key, culture ? *culture : UiCulture::Current());
}

std::string_view LocalizedTexts::Named(int32_t key) const {
  return Text(key).value_or(std::string_view());
}

}  // namespace tarvex::foundation
