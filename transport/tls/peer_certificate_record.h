#pragma once

#include <cstdint>

#include "platform/trust/certificate.h"
#include "transport/common/peer_certificate_status.h"

namespace tarvex::transport {

// The status recorded for a validated peer certificate: its facts (empty when there is none) and the cause
// of the policy errors that remain.
PeerCertificateStatus MakePeerCertificateStatus(const platform::Certificate* certificate,
                                                int32_t remainingFlags);

}  // namespace tarvex::transport
