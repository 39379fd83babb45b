#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvex::transport {

// A certificate the user chose to trust by its hash: the SHA-1 of the certificate's DER bytes, the form that
// stored connection entries carry.
struct PinnedCertificate {
  std::vector<uint8_t> Hash;
  std::string Name;  // shown in the log only
};

// What a connection entry says about its server's certificate. Owned by the caller; the policy reads it only.
struct CertificateOptions {
  // How a certificate with policy errors is treated.
  enum ValidationModes : int32_t {
    kStrict = 0,     // (any value other than 1 and 2) only certificates without policy errors
    kPinned = 1,     // a certificate whose hash equals the pinned one
    kAcceptAny = 2,  // anything; an explicit per-entry choice, never a default
  };

  std::optional<PinnedCertificate> Pinned;
  int32_t LoggedValue = 0;  // only written to the log
  int32_t ValidationMode = kStrict;
};

}  // namespace tarvex::transport
