/*
 * Implements the store contract on top of an AppGroupDefaults object, turning texts, maps and
 * lists into DefaultsValue variants and back. The conditional operations each go to one call of
 * that object in place of the base class's separate read and write. Readers differ on a value of
 * another kind: a text read gives none, a list read throws InvalidCastError, and a map read gives
 * none for a text or list but throws when Get reports a shape error. Secondary values are not
 * kept.
 */
#include "foundation/config/ios_config_store.h"

#include <errno.h>

#include <stdexcept>
#include <string>

#include "foundation/config/invalid_cast_error.h"
#include "platform/appgroup/app_group_container.h"

namespace tarvex::foundation {
namespace {

std::shared_ptr<platform::AppGroupDefaults> OpenStandardDefaults() {
  // program_invocation_short_name is a GNU extension from errno.h: the program's name without its
  // directory. The folder is thus looked up by the name the process was started under.
  const auto folder = platform::AppGroupContainer::Locate(program_invocation_short_name);
  if (!folder) throw std::runtime_error("no data folder for the standard configuration store");
  return platform::AppGroupDefaults::Open(*folder, "standard");
}

// A stored value of no known kind reaches a dictionary or list reader as a failed cast.
std::optional<platform::DefaultsValue> GetOrThrowCast(platform::AppGroupDefaults& defaults,
                                                      std::string_view key) {
  try {
    return defaults.Get(key);
  } catch (const platform::DefaultsShapeError& e) {
    throw InvalidCastError(e.what());
  }
}

}  // namespace

// A null argument selects the standard defaults. Opening them throws when no folder is found, so a
// constructed store has gone through that check.
IosConfigStore::IosConfigStore(std::shared_ptr<platform::AppGroupDefaults> defaults)
    : defaults_(defaults ? std::move(defaults) : OpenStandardDefaults()) {}

void IosConfigStore::GetValue(std::string_view key, std::optional<std::string>& value) {
  // Cleared first, so that each way out without a text gives none and not the caller's old value.
  value.reset();
  std::optional<platform::DefaultsValue> stored;
  try {
    stored = defaults_->Get(key);
  } catch (const platform::DefaultsShapeError&) {
    return;  // Whatever it is, it is not a text.
  }
  if (stored) {
    // A map or list under the key also leaves none, so a caller cannot tell it from a missing key.
    if (auto* text = std::get_if<std::string>(&*stored)) value = std::move(*text);
  }
}

void IosConfigStore::SetValue(std::string_view key, std::string_view value) {
  defaults_->Set(key, std::string(value));
}

void IosConfigStore::GetDictionary(std::string_view key, std::optional<ConfigDictionary>& value) {
  value.reset();
  std::optional<platform::DefaultsValue> stored = GetOrThrowCast(*defaults_, key);
  if (stored) {
    // A text or a list leaves none here, whereas GetList throws for a value of another kind.
    if (auto* map = std::get_if<platform::DefaultsTextMap>(&*stored)) value = std::move(*map);
  }
}

void IosConfigStore::SetDictionary(std::string_view key, const ConfigDictionary& value) {
  defaults_->Set(key, value);
}

void IosConfigStore::GetList(std::string_view key, std::optional<ConfigList>& value) {
  value.reset();
  std::optional<platform::DefaultsValue> stored = GetOrThrowCast(*defaults_, key);
  // Only a missing key gives none; from here on the value must be a list.
  if (!stored) return;
  auto* list = std::get_if<platform::DefaultsTextMapList>(&*stored);
  if (!list) throw InvalidCastError("the stored value is not a list of maps");
  value = std::move(*list);
}

void IosConfigStore::SetList(std::string_view key, const ConfigList& value) {
  defaults_->Set(key, value);
}

void IosConfigStore::Remove(std::string_view key) {
  defaults_->Remove(key);
}

std::string IosConfigStore::InsertValueIfAbsent(std::string_view key, std::string_view value) {
  platform::DefaultsValue stored;
  try {
    stored = defaults_->InsertIfAbsent(key, std::string(value));
  } catch (const platform::DefaultsShapeError& e) {
    throw InvalidCastError(e.what());
  }
  auto* text = std::get_if<std::string>(&stored);
  // The insert gives back what the key already held, which may be a map or a list. The return type
  // has no way to say none, so the mismatch is thrown.
  if (!text) throw InvalidCastError("the stored value is not a text");
  return std::move(*text);
}

bool IosConfigStore::CompareAndSetValue(std::string_view key, const std::optional<std::string>& expected,
                                        std::string_view value) {
  // Stays empty when the caller expects none, meaning that the key must not be stored; an expected
  // empty text is a value and is passed on as one.
  std::optional<platform::DefaultsValue> expectedValue;
  if (expected) expectedValue = *expected;
  return defaults_->CompareAndSet(key, expectedValue, std::string(value));
}

bool IosConfigStore::CompareAndRemoveValue(std::string_view key, std::string_view expected) {
  return defaults_->CompareAndRemove(key, std::string(expected));
}

// Gives the empty text and not none, as the base class does, so a reader that tests for none sees
// every secondary key as stored.
void IosConfigStore::GetSecondaryValue(std::string_view, std::optional<std::string>& value) {
  value = std::string();
}

void IosConfigStore::SetSecondaryValue(std::string_view, std::string_view) {}

}  // namespace tarvex::foundation
