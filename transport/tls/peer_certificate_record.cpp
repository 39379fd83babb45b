/*
 * Turns the outcome of a certificate policy into values that a TLS handshake can keep.
 * JudgePeerCertificate runs the policy, which answers through its return value and an optional
 * record, and MakePeerCertificateStatus makes a status from the certificate and code of that
 * record.
 */
#include "transport/tls/peer_certificate_record.h"

#include "transport/certificates/tls_certificate_policy.h"

namespace tarvex::transport {

PeerCertificateStatus MakePeerCertificateStatus(const platform::Certificate* certificate,
                                                int32_t remainingFlags) {
  PeerCertificateStatus status;
  // A null certificate and an empty one are treated alike: the details keep their defaults, while
  // the cause is still set below.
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

PeerCertificateVerdict JudgePeerCertificate(TlsCertificatePolicy& policy,
                                            const platform::Certificate* certificate,
                                            const std::vector<platform::ChainElement>* chain,
                                            int32_t policyErrors) {
  std::optional<TlsCertificateException> record;
  PeerCertificateVerdict verdict;
  // The policy fills record as an out parameter. If it leaves it empty, Code and Status stay unset
  // and Valid is false, even when Accepted is true.
  verdict.Accepted = policy.Validate(certificate, chain, policyErrors, record);
  if (record) {
    verdict.Code = record->Code();
    // Without a certificate the status has empty details and the missing-certificate cause.
    verdict.Status =
        MakePeerCertificateStatus(record->Certificate() ? &*record->Certificate() : nullptr, record->Code());
  }
  // Accepted with code 0 gives true; accepted with code 2, or without a record, gives false.
  verdict.Valid = verdict.Accepted && record && record->Code() == 0;
  return verdict;
}

}  // namespace tarvex::transport
