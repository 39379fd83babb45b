/*
 * Passes each request on to ConfigIdentity and converts the GUID it returns into 16 bytes, keeping
 * no copy here.
 */
#include "foundation/shared/default_identity.h"

#include "foundation/config/config_identity.h"

namespace tarvex::foundation {

const DefaultIdentity& DefaultIdentity::Instance() {
  static const DefaultIdentity kIdentity;
  return kIdentity;
}

DefaultIdentity::Identifier DefaultIdentity::Id() const {
  return ConfigIdentity::Instance().GetOrCreateGuid().ToMemoryLayout();
}

}  // namespace tarvex::foundation
