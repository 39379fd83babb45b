// A peer's certificate chain as the trust evaluation and the certificate records read it. Input: entries of
// a 16-bit little-endian length and that many DER bytes; the first entry is the peer's certificate.
//
// The process trusts one fixed test root (below), and the seeds carry leaves it issued, so mutated chains
// reach a verified chain and the host-name match. Invariants: a chain the trust layer accepts for a host has
// a leaf that matches that host and verifies to an anchor; the answer is one of the three trust results.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/trust/certificate.h"
#include "platform/trust/trust_store.h"
#include "transport/certificates/certificate_trust.h"
#include "transport/tls/peer_certificate_record.h"

namespace {

// A test root made for this target only (EC P-256, valid until 9966); its key is not kept anywhere.
constexpr const char* kTestRootPem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIByTCCAW+gAwIBAgIUeRBiMNbwIvOsfnInSaWK+efzyHkwCgYIKoZIzj0EAwIw\n"
    "MTEUMBIGA1UECgwLVGFydmV4IEZ1enoxGTAXBgNVBAMMEFRhcnZleCBGdXp6IFJv\n"
    "b3QwIBcNMjYxMjE3MDMxNzU2WhgPOTk2NjExMjIwMzE3NTZaMDExFDASBgNVBAoM\n"
    "C1RhcnZleCBGdXp6MRkwFwYDVQQDDBBUYXJ2ZXggRnV6eiBSb290MFkwEwYHKoZI\n"
    "zj0CAQYIKoZIzj0DAQcDQgAETd6mRI7KMxFw5bbqW9Awzp/whjU7kpDX3eY2G4ex\n"
    "rqW97Nitl4BxY33eK6ulm3pdX0fva5Hl7yDQ3VihMZGzTKNjMGEwHQYDVR0OBBYE\n"
    "FFs7fHz95szGub62FaGYvkLSnNkIMB8GA1UdIwQYMBaAFFs7fHz95szGub62FaGY\n"
    "vkLSnNkIMA8GA1UdEwEB/wQFMAMBAf8wDgYDVR0PAQH/BAQDAgEGMAoGCCqGSM49\n"
    "BAMCA0gAMEUCIQCvRoXrYSfv1KDjC98G/aCRJwZBHZj3rdsSLBhpm25EBQIgCoi7\n"
    "wg3hvjiKj7DZRASdS03ATEer6kh77pN8qkrnwvY=\n"
    "-----END CERTIFICATE-----\n";

constexpr const char* kHosts[] = {"fuzz.test", "a.wild.test", "127.0.0.1", "other.test"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("tarvex_fuzz_root_" + std::to_string(::getpid()) + ".pem");
  std::ofstream(file) << kTestRootPem;
  tarvex::platform::TrustStore::SetDefault(std::make_shared<const tarvex::platform::TrustStore>(file.string()));
  std::filesystem::remove(file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace trust = tarvex::platform::trust_result;
  std::vector<std::vector<uint8_t>> chain;
  size_t at = 0;
  while (at + 2 <= size && chain.size() < 8) {
    const size_t length = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
    at += 2;
    const size_t take = length < size - at ? length : size - at;
    chain.emplace_back(data + at, data + at + take);
    at += take;
  }
  std::vector<tarvex::platform::Certificate> certificates;
  for (const auto& der : chain) {
    if (auto certificate = tarvex::platform::Certificate::FromDer(der)) {
      auto status = tarvex::transport::MakePeerCertificateStatus(&*certificate, 4);
      (void)status;
      (void)certificate->SerialText();
      (void)certificate->ThumbprintText();
      (void)certificate->NotAfter();
      certificates.push_back(*certificate);
    }
  }
  for (const char* host : kHosts) {
    const int32_t result = tarvex::transport::CertificateTrust::EvaluateEncoded(chain, host);
    if (result != trust::kProceed && result != trust::kDeny && result != trust::kUnspecified) std::abort();
    if (result == trust::kDeny) continue;
    // Accepted: the first entry is a certificate valid for the host, and its chain verifies.
    auto leaf = chain.empty() ? std::nullopt : tarvex::platform::Certificate::FromDer(chain.front());
    if (!leaf || !tarvex::platform::TrustStore::MatchesHost(*leaf, host)) std::abort();
    std::vector<tarvex::platform::Certificate> rest(certificates.begin() + 1, certificates.end());
    auto verification = tarvex::platform::TrustStore::Default()->VerifyServerChain(*leaf, rest);
    if (verification.Anchor == tarvex::platform::TrustAnchor::kNone) std::abort();
  }
  return 0;
}
