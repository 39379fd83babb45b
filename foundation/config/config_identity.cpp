#include "foundation/config/config_identity.h"

#include <openssl/rand.h>

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "foundation/config/config.h"

namespace tarvex::foundation {

ConfigIdentity& ConfigIdentity::Instance() {
  static ConfigIdentity identity;
  return identity;
}

Guid ConfigIdentity::GetOrCreateGuid() {
  std::lock_guard lock(mutex_);
  const std::shared_ptr<ConfigStore> store = Config::RequireStore();
  std::optional<std::string> text;
  store->GetValue(kGuidKey, text);
  if (text && !text->empty()) return Guid::Parse(*text);
  const Guid guid = Guid::NewRandom();
  store->SetValue(kGuidKey, guid.ToString());
  return guid;
}

void ConfigIdentity::SetGuid(const Guid& guid) {
  std::lock_guard lock(mutex_);
  Config::RequireStore()->SetValue(kGuidKey, guid.ToString());
}

std::string ConfigIdentity::NewNumber() {
  // Peers see the number, so it comes from the cryptographic generator; rejection keeps it uniform.
  constexpr uint32_t kRange = 900000;
  constexpr uint32_t kLimit = UINT32_MAX - UINT32_MAX % kRange;
  for (;;) {
    uint32_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
      throw std::runtime_error("the random generator failed");
    }
    if (value < kLimit) return std::to_string(100000 + value % kRange);
  }
}

std::string ConfigIdentity::GetOrCreateNumber() {
  std::lock_guard lock(mutex_);
  const std::shared_ptr<ConfigStore> store = Config::RequireStore();
  std::optional<std::string> text;
  store->GetValue(kNumberKey, text);
  if (text && !text->empty()) return *text;
  std::string number = NewNumber();
  store->SetValue(kNumberKey, number);
  return number;
}

void ConfigIdentity::SetNumber(std::string_view number) {
  std::lock_guard lock(mutex_);
  Config::RequireStore()->SetValue(kNumberKey, number);
}

}  // namespace tarvex::foundation
