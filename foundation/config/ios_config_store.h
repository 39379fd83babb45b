#pragma once

#include <memory>

#include "foundation/config/config_store.h"
#include "platform/appgroup/app_group_defaults.h"

namespace tarvex::foundation {

// The configuration store over a user-defaults store of the app-group layer, so that the app and the
// upload extension, opening the same suite, see the same values. Texts, maps and lists keep their own kinds
// in the store. Every write is durable when it returns and visible to the other process's next read.
//
// Reads of missing keys give none. A map or list stored in a form the reader does not expect raises
// InvalidCastError; a failure of the store itself raises platform::DefaultsStoreError and changes nothing.
// No lock of its own: the defaults store serialises its calls.
class IosConfigStore final : public ConfigStore {
 public:
  // Keeps the given store; with none, opens the process's standard store (suite "standard" in the data
  // folder named after the executable). Throws std::runtime_error when there is no data folder.
  explicit IosConfigStore(std::shared_ptr<platform::AppGroupDefaults> defaults = nullptr);

  // The text under the key; none when the key is missing or holds no text.
  void GetValue(std::string_view key, std::optional<std::string>& value) override;
  void SetValue(std::string_view key, std::string_view value) override;
  // The map under the key; none when the key holds no map.
  void GetDictionary(std::string_view key, std::optional<ConfigDictionary>& value) override;
  void SetDictionary(std::string_view key, const ConfigDictionary& value) override;
  // The list under the key; none when the key is missing, InvalidCastError when it holds something else.
  void GetList(std::string_view key, std::optional<ConfigList>& value) override;
  void SetList(std::string_view key, const ConfigList& value) override;
  void Remove(std::string_view key) override;
  // One store transaction each, so processes sharing the suite agree. A key holding a map or list is not
  // replaced: InsertValueIfAbsent raises InvalidCastError, CompareAndSetValue gives false.
  std::string InsertValueIfAbsent(std::string_view key, std::string_view value) override;
  bool CompareAndSetValue(std::string_view key, const std::optional<std::string>& expected,
                          std::string_view value) override;
  // A key holding a map or list is never removed by it.
  bool CompareAndRemoveValue(std::string_view key, std::string_view expected) override;
  // Not supported: always the empty text; writes are ignored.
  void GetSecondaryValue(std::string_view key, std::optional<std::string>& value) override;
  void SetSecondaryValue(std::string_view key, std::string_view value) override;

  const std::shared_ptr<platform::AppGroupDefaults>& Defaults() const { return defaults_; }

 private:
  std::shared_ptr<platform::AppGroupDefaults> defaults_;
};

}  // namespace tarvex::foundation
