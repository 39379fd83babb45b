// The replaceable key agreement of the session-security handshake. The built-in one is
// DiffieHellman; a KeyAgreementFactory given to SecurityContext replaces it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "transport/security/secure_bytes.h"

namespace tarvex::transport {

class KeyAgreement {
 public:
  virtual ~KeyAgreement() = default;
  // Prime and generator are unsigned big-endian; a private length of 0 means the prime's bit length.
  // Draws this end's private value.
  virtual void SetGroup(std::span<const uint8_t> prime, std::span<const uint8_t> generator,
                        int32_t privateLength) = 0;
  // This end's public value, unsigned big-endian without leading zero bytes.
  virtual std::vector<uint8_t> PublicValue() const = 0;
  // The shared secret with the peer's public value, unsigned big-endian without leading zero bytes.
  virtual SecureBytes Agree(std::span<const uint8_t> peerPublicValue) = 0;
  // Wipes the private value; idempotent.
  virtual void Dispose() = 0;
};

class KeyAgreementFactory {
 public:
  virtual ~KeyAgreementFactory() = default;
  virtual std::unique_ptr<KeyAgreement> Create() = 0;
};

}  // namespace tarvex::transport
