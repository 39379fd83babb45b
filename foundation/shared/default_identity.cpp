#include "foundation/shared/default_identity.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace tarvex::foundation {

const DefaultIdentity& DefaultIdentity::Instance() {
  static const DefaultIdentity kIdentity;
  return kIdentity;
}

DefaultIdentity::DefaultIdentity() {
  if (RAND_bytes(id_.data(), static_cast<int>(id_.size())) != 1) {
    throw std::runtime_error("no random bytes for the default connection identity");
  }
  // Version 4 and the standard variant, in the GUID memory layout (the version sits in the high nibble of the
  // little-endian third field, byte 7).
  id_[7] = static_cast<uint8_t>((id_[7] & 0x0F) | 0x40);
  id_[8] = static_cast<uint8_t>((id_[8] & 0x3F) | 0x80);
}

}  // namespace tarvex::foundation
