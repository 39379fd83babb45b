#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::transport {

// The facts kept of a TLS peer's certificate. Empty bytes and texts when the peer presented none.
struct PeerCertificateDetails {
  std::vector<uint8_t> Der;  // the certificate's encoded form
  std::string Subject;
  std::string Issuer;
  int32_t Version = 1;
  std::chrono::system_clock::time_point NotBefore{};
  std::chrono::system_clock::time_point NotAfter{};

  bool HasCertificate() const { return !Der.empty(); }
};

// The peer-certificate record of a TLS connection: the certificate's facts and its cause code (0 when it was
// accepted without remaining policy errors).
struct PeerCertificateStatus {
  PeerCertificateDetails Details;
  int32_t Cause = 0;
  int32_t Reserved = 0;
};

}  // namespace tarvex::transport
