/*
 * Gives the store contract its default bodies: writes do nothing, text reads give the empty text,
 * and map and list reads give none. The conditional operations are built from the virtual
 * GetValue, SetValue and Remove, so a backend that overrides those three gets them on its own
 * data, as separate calls.
 */
#include "foundation/config/config_store.h"

namespace tarvex::foundation {

void ConfigStore::SetValue(std::string_view, std::string_view) {}
void ConfigStore::GetValue(std::string_view, std::optional<std::string>& value) {
  value = std::string();
}
void ConfigStore::SetSecondaryValue(std::string_view, std::string_view) {}
void ConfigStore::GetSecondaryValue(std::string_view, std::optional<std::string>& value) {
  value = std::string();
}
void ConfigStore::SetDictionary(std::string_view, const ConfigDictionary&) {}
void ConfigStore::GetDictionary(std::string_view, std::optional<ConfigDictionary>& value) {
  value.reset();
}
void ConfigStore::SetList(std::string_view, const ConfigList&) {}
void ConfigStore::GetList(std::string_view, std::optional<ConfigList>& value) {
  value.reset();
}
void ConfigStore::Remove(std::string_view) {}

std::string ConfigStore::InsertValueIfAbsent(std::string_view key, std::string_view value) {
  std::optional<std::string> stored;
  GetValue(key, stored);
  // A stored empty text counts as present and is returned as it is; the given value is not written
  // over it.
  if (stored) return *stored;
  SetValue(key, value);
  return std::string(value);
}

bool ConfigStore::CompareAndSetValue(std::string_view key, const std::optional<std::string>& expected,
                                     std::string_view value) {
  std::optional<std::string> stored;
  GetValue(key, stored);
  // Two optionals are equal when both are none or both hold the same text, so an expected none
  // matches only a missing key.
  if (stored != expected) return false;
  SetValue(key, value);
  return true;
}

bool ConfigStore::CompareAndRemoveValue(std::string_view key, std::string_view expected) {
  std::optional<std::string> stored;
  GetValue(key, stored);
  // A missing key gives none, which equals no text, not even the empty one.
  if (stored != expected) return false;
  Remove(key);
  return true;
}

bool ConfigStore::TryGetValue(std::string_view key, std::optional<std::string>& value) {
  GetValue(key, value);
  return value.has_value();
}

}  // namespace tarvex::foundation
