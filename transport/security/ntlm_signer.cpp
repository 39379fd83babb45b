/*
 * Computes NTLM message signatures from a direction key and a running sequence number. Checking is
 * done by making the signature that should have arrived and comparing, so both paths share the
 * same counter and a signer must serve only one direction.
 */
#include "transport/security/ntlm_signer.h"

#include <algorithm>

#include <openssl/crypto.h>

#include "transport/security/crypto.h"

namespace tarvex::transport {
namespace {

void PutU32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

NtlmSigner::NtlmSigner(std::span<const uint8_t> key) : key_(key.begin(), key.end()) {}

std::array<uint8_t, NtlmSigner::kSignatureLength> NtlmSigner::MakeSignature(
    std::span<const uint8_t> message) {
  // The sequence number goes in front of the message, so identical messages get different
  // checksums.
  SecureBytes input(4 + message.size());
  PutU32(input.data(), sequence_);
  std::copy(message.begin(), message.end(), input.begin() + 4);
  auto mac = Crypto::HmacMd5(key_, input);

  std::array<uint8_t, kSignatureLength> signature{};
  PutU32(signature.data(), kSignatureVersion);
  std::copy_n(mac.begin(), kChecksumLength, signature.begin() + 4);
  PutU32(signature.data() + 12, sequence_);
  OPENSSL_cleanse(mac.data(), mac.size());
  ++sequence_;
  return signature;
}

bool NtlmSigner::VerifySignature(std::span<const uint8_t> message, std::span<const uint8_t> signature) {
  auto expected = MakeSignature(message);
  // The length test must come first, as the comparison reads 16 bytes from signature.
  return signature.size() == expected.size() &&
         CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) == 0;
}

}  // namespace tarvex::transport
