// Signs or checks the messages of one direction of an NTLM session (extended session security,
// no key exchange, so the checksum is not sealed).
//
// Signature (16 bytes, little-endian): version 1 (u32), the first 8 bytes of
// HMAC-MD5(key, sequence u32 || message), sequence (u32). Every signature made or checked uses up
// one sequence number. One caller at a time; the sequence is not locked.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "transport/security/secure_bytes.h"

namespace tarvex::transport {

class NtlmSigner {
 public:
  static constexpr std::size_t kChecksumLength = 8;
  static constexpr uint32_t kSignatureVersion = 1;
  static constexpr std::size_t kSignatureLength = 16;

  explicit NtlmSigner(std::span<const uint8_t> key);

  std::array<uint8_t, kSignatureLength> MakeSignature(std::span<const uint8_t> message);
  // Compares in constant time; a signature of the wrong length is simply wrong.
  bool VerifySignature(std::span<const uint8_t> message, std::span<const uint8_t> signature);

  uint32_t Sequence() const { return sequence_; }

 private:
  SecureBytes key_;
  uint32_t sequence_ = 0;
};

}  // namespace tarvex::transport
