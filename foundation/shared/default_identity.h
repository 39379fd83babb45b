#pragma once

#include <array>
#include <cstdint>

namespace tarvex::foundation {

// The connection identifier used when a connect operation gives none: the installation GUID that
// ConfigIdentity keeps in the configuration store (created there on first use), so that every connection and
// every process of one installation announces the same identity.
class DefaultIdentity {
 public:
  // The GUID in its memory layout (Guid::ToMemoryLayout), as the record protocol carries it.
  using Identifier = std::array<uint8_t, 16>;

  static const DefaultIdentity& Instance();

  // Read from the store at each call, so a stored identity set later is seen. Throws std::logic_error when
  // no store is installed and std::invalid_argument when the stored text is not a GUID.
  Identifier Id() const;
};

}  // namespace tarvex::foundation
