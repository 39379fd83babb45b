#include "foundation/config/config_identity.h"

#include <openssl/rand.h>

#include <cstdint>
#include <stdexcept>

#include "foundation/config/config.h"

namespace tarvex::foundation {

namespace {

// The stored text under the key, or the candidate once it is stored. An empty stored text counts as none.
// The store settles a race between processes creating the value at once: the first insert stays.
std::string GetOrCreateText(ConfigStore& store, std::string_view key, const std::string& candidate) {
  for (;;) {
    std::string text = store.InsertValueIfAbsent(key, candidate);
    if (!text.empty()) return text;
    if (store.CompareAndSetValue(key, std::string(), candidate)) return candidate;
  }
}

}  // namespace

ConfigIdentity& ConfigIdentity::Instance() {
  static ConfigIdentity identity;
  return identity;
}

Guid ConfigIdentity::GetOrCreateGuid() {
  std::lock_guard lock(mutex_);
  const std::shared_ptr<ConfigStore> store = Config::RequireStore();
  return Guid::Parse(GetOrCreateText(*store, kGuidKey, Guid::NewRandom().ToString()));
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
  return GetOrCreateText(*store, kNumberKey, NewNumber());
}

void ConfigIdentity::SetNumber(std::string_view number) {
  std::lock_guard lock(mutex_);
  Config::RequireStore()->SetValue(kNumberKey, number);
}

}  // namespace tarvex::foundation
