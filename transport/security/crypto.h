// The cryptographic primitives of NTLM and session security, all from OpenSSL's libcrypto.
//
// MD4, RC4 and single DES live in OpenSSL's legacy provider. They are fetched from a private library
// context that loads the legacy and default providers, so the process-wide default context is left as
// the application configured it. Every function is thread-safe; failures of the library (which do not
// happen for valid arguments) throw std::runtime_error.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "transport/security/secure_bytes.h"

typedef struct ossl_lib_ctx_st OSSL_LIB_CTX;

namespace tarvex::transport {

class Crypto {
 public:
  static constexpr std::size_t kMd5Length = 16;

  // The private library context with the legacy and default providers loaded.
  static OSSL_LIB_CTX* Library();

  static std::array<uint8_t, 16> Md4(std::span<const uint8_t> data);
  static std::array<uint8_t, 16> Md5(std::span<const uint8_t> data);
  static std::array<uint8_t, 16> HmacMd5(std::span<const uint8_t> key, std::span<const uint8_t> data);

  // HMAC with the named digest ("SHA256", ...) over data, in one call.
  static SecureBytes Hmac(std::string_view digest, std::span<const uint8_t> key,
                          std::span<const uint8_t> data);

  // One DES-ECB block under a 7-byte key, expanded to 8 bytes without parity adjustment.
  static std::array<uint8_t, 8> DesEncryptBlock(std::span<const uint8_t, 7> key7,
                                                std::span<const uint8_t, 8> block);

  // The TLS 1.0 pseudo-random function (P_MD5 xor P_SHA-1 over the two halves of the secret).
  static SecureBytes TlsPrf(std::span<const uint8_t> secret, std::string_view label,
                            std::span<const uint8_t> seed, std::size_t length);

  // Bytes from the cryptographic generator: every random value a peer sees comes from here.
  static void RandomBytes(std::span<uint8_t> out);
};

}  // namespace tarvex::transport
