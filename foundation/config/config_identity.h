#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "foundation/config/guid.h"

namespace tarvex::foundation {

class ConfigRecords;

// The installation identity kept in the configuration store: a GUID and a six-digit number. Creation goes
// through the store's insert-if-absent, so callers in every process sharing the store agree on one value;
// this object's lock keeps the calls of one process in order. The store is Config::Store at the time of
// the call.
class ConfigIdentity {
 public:
  static constexpr std::string_view kGuidKey = "Identity.Guid";
  static constexpr std::string_view kNumberKey = "Identity.Number";

  // The process-wide identity object.
  static ConfigIdentity& Instance();

  ConfigIdentity() = default;
  ConfigIdentity(const ConfigIdentity&) = delete;
  ConfigIdentity& operator=(const ConfigIdentity&) = delete;

  // The stored GUID; a new random one is stored when none (or the empty text) is stored. Throws
  // std::invalid_argument when the stored text is not a GUID.
  Guid GetOrCreateGuid();
  void SetGuid(const Guid& guid);
  // A uniformly random number from 100000 to 999999 as decimal text; touches neither lock nor store.
  static std::string NewNumber();
  // The stored number text, unchanged; a new one is stored when none (or the empty text) is stored.
  std::string GetOrCreateNumber();
  // Stores the text unchanged.
  void SetNumber(std::string_view number);

 private:
  friend class ConfigRecords;
  std::mutex mutex_;
};

}  // namespace tarvex::foundation
