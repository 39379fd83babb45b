/*
 * Keeps the user-interface culture on two levels, an optional one per thread and a process default
 * behind a mutex, and derives that default from the POSIX locale variables. Current looks at the
 * thread first and takes the lock only when the thread has no culture. Getters return copies, so
 * no caller holds a reference into shared state.
 */
#include "foundation/errors/ui_culture.h"

#include <cstdlib>
#include <mutex>

#include "foundation/common/ascii_case.h"

namespace tarvex::foundation {
namespace {

std::mutex& DefaultMutex() {
  static std::mutex mutex;
  return mutex;
}

// Call with DefaultMutex held. The first call reads the environment under that lock, so
// FromLocaleEnvironment must not take it; later changes to the variables go unnoticed.
std::string& DefaultCulture() {
  static std::string culture = UiCulture::FromLocaleEnvironment();
  return culture;
}

bool AllOf(std::string_view text, size_t minLength, size_t maxLength, bool (*accept)(char)) {
  if (text.size() < minLength || text.size() > maxLength) return false;
  for (const char c : text) {
    if (!accept(c)) return false;
  }
  return true;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }


thread_local std::optional<std::string> threadCulture;

}  // namespace

std::string UiCulture::Current() {
  if (threadCulture) return *threadCulture;
  return Default();
}

void UiCulture::SetCurrent(std::optional<std::string> culture) {
  threadCulture = std::move(culture);
}

std::string UiCulture::Default() {
  std::lock_guard lock(DefaultMutex());
  return DefaultCulture();
}

void UiCulture::SetDefault(std::string culture) {
  std::lock_guard lock(DefaultMutex());
  DefaultCulture() = std::move(culture);
}

std::string UiCulture::FromLocaleEnvironment() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first non-empty variable decides even if its name is unusable: LC_ALL=C gives the
    // neutral culture and LANG is not tried.
    if (value != nullptr && value[0] != '\0') return FromLocaleName(value);
  }
  return std::string(kNeutral);
}

std::string UiCulture::FromLocaleName(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  const size_t underscore = name.find('_');
  const std::string_view language = name.substr(0, underscore);
  const std::string_view territory =
      underscore == std::string_view::npos ? std::string_view() : name.substr(underscore + 1);
  // "de_" is refused here because it has an underscore but no territory, so an empty territory
  // further down means there was no underscore.
  const bool territoryValid = underscore == std::string_view::npos || AllOf(territory, 2, 2, IsLetter) ||
                              AllOf(territory, 3, 3, IsDigit);
  // "C" and "POSIX" fail the language rule too.
  if (!AllOf(language, 2, 3, IsLetter) || !territoryValid) return std::string(kNeutral);
  std::string tag;
  for (const char c : language) tag.push_back(AsciiLower(c));
  if (!territory.empty()) {
    tag.push_back('-');
    for (const char c : territory) tag.push_back(AsciiUpper(c));
  }
  return tag;
}

}  // namespace tarvex::foundation
