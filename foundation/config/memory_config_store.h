/*
 * Declares a thread-safe store whose values live only as long as the object. Each key holds one
 * value of one kind, so setting a map over a text replaces the text. Unlike the rest of the
 * interface, Size exists only on this class and counts keys of every kind together.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <variant>

#include "foundation/config/config_store.h"

namespace tarvex::foundation {

// An in-memory store with backend semantics (none for missing keys), for tests and tools.
class MemoryConfigStore final : public ConfigStore {
 public:
  void SetValue(std::string_view key, std::string_view value) override;
  void GetValue(std::string_view key, std::optional<std::string>& value) override;
  void SetDictionary(std::string_view key, const ConfigDictionary& value) override;
  void GetDictionary(std::string_view key, std::optional<ConfigDictionary>& value) override;
  void SetList(std::string_view key, const ConfigList& value) override;
  void GetList(std::string_view key, std::optional<ConfigList>& value) override;
  void Remove(std::string_view key) override;
  std::string InsertValueIfAbsent(std::string_view key, std::string_view value) override;
  bool CompareAndSetValue(std::string_view key, const std::optional<std::string>& expected,
                          std::string_view value) override;
  bool CompareAndRemoveValue(std::string_view key, std::string_view expected) override;

  size_t Size() const;

 private:
  // Mutable so that the const Size can lock it.
  mutable std::mutex mutex_;
  // The transparent std::less<> allows lookups by string_view; with the default comparator each
  // would need a temporary string.
  std::map<std::string, std::variant<std::string, ConfigDictionary, ConfigList>, std::less<>> values_;
};

}  // namespace tarvex::foundation
