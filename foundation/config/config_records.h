#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/config/config_identity.h"

namespace tarvex::foundation {

// Keeps three texts in the configuration store under keys formed from a numbered prefix:
// "Records.Index<n>.First", ".Second", ".Third" (SaveByIndex) or "Records.Id<n>.…" (SaveById). Each save
// holds the identity object's lock, so it never interleaves with another save or an identity operation.
class ConfigRecords {
 public:
  // Where the numbers come from: the index of SaveByIndex and the identifier of SaveById. The layers that
  // own these numbers install their sources at start-up; until then both give 0.
  static void SetIndexSource(std::function<int32_t()> source);
  static void SetIdSource(std::function<int64_t()> source);

  // Store the three texts (first, second, third in this order) and return true.
  static bool SaveByIndex(ConfigIdentity& identity, std::string_view first, std::string_view second,
                          std::string_view third);
  static bool SaveById(ConfigIdentity& identity, std::string_view first, std::string_view second,
                       std::string_view third);

  static std::string IndexPrefix(int32_t index);
  static std::string IdPrefix(int64_t id);

 private:
  static bool Save(ConfigIdentity& identity, const std::string& prefix, std::string_view first,
                   std::string_view second, std::string_view third);
};

}  // namespace tarvex::foundation
