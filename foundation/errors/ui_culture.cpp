#include "foundation/errors/ui_culture.h"

#include <mutex>

namespace tarvex::foundation {
namespace {

std::mutex& DefaultMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& DefaultCulture() {
  static std::string culture{UiCulture::kNeutral};
  return culture;
}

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

}  // namespace tarvex::foundation
