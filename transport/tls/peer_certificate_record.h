#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/trust/certificate.h"
#include "platform/trust/trust_store.h"
#include "transport/common/peer_certificate_status.h"

namespace tarvex::transport {

class TlsCertificatePolicy;

// The status recorded for a validated peer certificate: its facts (empty when there is none) and the cause
// of the policy errors that remain.
PeerCertificateStatus MakePeerCertificateStatus(const platform::Certificate* certificate,
                                                int32_t remainingFlags);

// What a handshake's certificate callback records once the policy has decided.
struct PeerCertificateVerdict {
  bool Accepted = false;
  // The code of the policy's record and the status made from it; none when the policy made no record.
  std::optional<int32_t> Code;
  std::optional<PeerCertificateStatus> Status;
  // Accepted with a record of code 0: a certificate accepted despite errors is not valid.
  bool Valid = false;
};

// Validates with the policy and turns its record into the status every TLS user keeps.
PeerCertificateVerdict JudgePeerCertificate(TlsCertificatePolicy& policy,
                                            const platform::Certificate* certificate,
                                            const std::vector<platform::ChainElement>* chain,
                                            int32_t policyErrors);

}  // namespace tarvex::transport
