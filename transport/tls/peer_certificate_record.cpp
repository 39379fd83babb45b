#include "transport/tls/peer_certificate_record.h"

#include "transport/certificates/tls_certificate_policy.h"

namespace tarvex::transport {

PeerCertificateStatus MakePeerCertificateStatus(const platform::Certificate* certificate,
                                                int32_t remainingFlags) {
  PeerCertificateStatus status;
  if (certificate && !certificate->IsEmpty()) {
    status.Details.Der = certificate->Der();
    status.Details.Subject = certificate->SubjectText();
    status.Details.Issuer = certificate->IssuerText();
    status.Details.NotBefore = certificate->NotBefore();
    status.Details.NotAfter = certificate->NotAfter();
  }
  status.Cause = TlsCertificatePolicy::ToCause(remainingFlags);
  return status;
}

}  // namespace tarvex::transport
