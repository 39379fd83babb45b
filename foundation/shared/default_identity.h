#pragma once

#include <array>
#include <cstdint>

namespace tarvex::foundation {

// The connection identifier used when a connect operation gives none: a random 16-byte identifier (version 4
// layout) drawn once per process from the cryptographic generator, since peers see it.
class DefaultIdentity {
 public:
  using Identifier = std::array<uint8_t, 16>;

  static const DefaultIdentity& Instance();

  const Identifier& Id() const noexcept { return id_; }

 private:
  // Throws std::runtime_error when the generator cannot produce bytes.
  DefaultIdentity();

  Identifier id_{};
};

}  // namespace tarvex::foundation
