#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::foundation {

// A map of texts as the store keeps it; a value may be absent (none).
using ConfigDictionary = std::map<std::string, std::optional<std::string>>;
using ConfigList = std::vector<ConfigDictionary>;

// The configuration store contract: texts, maps of texts and lists of such maps under text keys. Every member
// has a default body, which DefaultConfigStore takes whole and a backend takes for what it does not override.
//
// Readers test the value they get back: none means the key is not stored, and a backend gives none for every
// key it does not hold. Members may be called from any thread; a backend makes each call safe against
// concurrent calls.
class ConfigStore {
 public:
  virtual ~ConfigStore() = default;

  // Default: does nothing.
  virtual void SetValue(std::string_view key, std::string_view value);
  // Default: the empty text.
  virtual void GetValue(std::string_view key, std::optional<std::string>& value);
  // Default: does nothing.
  virtual void SetSecondaryValue(std::string_view key, std::string_view value);
  // Default: the empty text.
  virtual void GetSecondaryValue(std::string_view key, std::optional<std::string>& value);
  // Default: does nothing.
  virtual void SetDictionary(std::string_view key, const ConfigDictionary& value);
  // Default: none.
  virtual void GetDictionary(std::string_view key, std::optional<ConfigDictionary>& value);
  // Default: does nothing.
  virtual void SetList(std::string_view key, const ConfigList& value);
  // Default: none.
  virtual void GetList(std::string_view key, std::optional<ConfigList>& value);
  // Default: does nothing.
  virtual void Remove(std::string_view key);

  // Stores the text under the key only when the key is not stored, and returns the text it holds afterwards
  // (the given one, or the one stored first). A backend shared by several processes does both in one
  // transaction, so every caller anywhere gets the same answer. Default: GetValue, then SetValue when none.
  virtual std::string InsertValueIfAbsent(std::string_view key, std::string_view value);
  // Stores the text only when the key holds `expected` (none: the key is not stored); true when it did. A
  // shared backend does it in one transaction. Default: GetValue, then SetValue when it matches.
  virtual bool CompareAndSetValue(std::string_view key, const std::optional<std::string>& expected,
                                  std::string_view value);

  // Removes the key only when it holds the text `expected`; true when it did. A shared backend does it in
  // one transaction. Default: GetValue, then Remove when it matches.
  virtual bool CompareAndRemoveValue(std::string_view key, std::string_view expected);

  // GetValue in the form callers of the host layers use: true with the text when the key is stored, false
  // with none when it is not (with the default body: true and the empty text).
  bool TryGetValue(std::string_view key, std::optional<std::string>& value);
};

// The store installed until a platform backend replaces it: every read gives the empty text or none, every
// write is ignored.
class DefaultConfigStore final : public ConfigStore {};

}  // namespace tarvex::foundation
