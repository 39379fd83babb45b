#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/trust/certificate.h"

namespace tarvex::platform {

// What the certificate check of one HTTPS exchange found out about the server's certificate.
struct ServerCertificate {
  Certificate Leaf;
  // SHA-256 of the leaf's DER bytes (Certificate offers SHA-1 only), the value a pin is compared with.
  std::array<uint8_t, 32> Sha256{};
  // The problems of the leaf's chain in the platform's chain-status bits (chain_status::*), 0 when none.
  int32_t ChainStatus = 0;
  // The chain ends at an anchor of the trust store and every element is valid.
  bool Trusted = false;
  // The leaf is valid for the host name of the URL.
  bool HostMatches = false;
  // Now lies within the leaf's validity period.
  bool TimeValid = false;
  // The OpenSSL verify result the check reported to the TLS layer (X509_V_OK when accepted).
  long VerifyResult = 0;

  std::string Sha256Text() const;  // lower-case hexadecimal pairs separated by ':'
};

}  // namespace tarvex::platform
