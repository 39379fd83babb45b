// A peer's certificate chain as the trust evaluation and the certificate records read it. Input: entries of
// a 16-bit little-endian length and that many DER bytes; the first entry is the peer's certificate.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/trust/certificate.h"
#include "transport/certificates/certificate_trust.h"
#include "transport/tls/peer_certificate_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> chain;
  size_t at = 0;
  while (at + 2 <= size && chain.size() < 8) {
    const size_t length = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
    at += 2;
    const size_t take = length < size - at ? length : size - at;
    chain.emplace_back(data + at, data + at + take);
    at += take;
  }
  for (const auto& der : chain) {
    if (auto certificate = tarvex::platform::Certificate::FromDer(der)) {
      auto status = tarvex::transport::MakePeerCertificateStatus(&*certificate, 4);
      (void)status;
      (void)certificate->SerialText();
      (void)certificate->ThumbprintText();
    }
  }
  (void)tarvex::transport::CertificateTrust::EvaluateEncoded(chain, "fuzz.test");
  return 0;
}
